// The service manager and the demo service host under valgrind's memcheck,
// through a session of the tool's calls and two misbehaving clients, then
// stopped with SIGTERM: both must exit 0, which with --error-exitcode means
// no error and no definite or indirect leak. Skipped when valgrind is
// missing or the build is sanitized.
#include <gtest/gtest.h>

#include "reliability/Valgrind.h"

namespace vornix::e2e {
namespace {

using namespace reliability;

TEST(ValgrindDaemons, ManagerAndHostServeAndStopClean) {
  const std::string valgrind = findValgrind();
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed, or this build is sanitized";
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ready());
  const std::string socket = sandbox.path("sm.sock");
  const std::string environment = "VORNIX_SERVICE_MANAGER=" + socket;
  Background manager, host;
  ASSERT_TRUE(manager.start(
      valgrind,
      memcheck(sandbox.path("manager.valgrind"), VORNIX_SERVICEMANAGER_BIN, {"--socket", socket}),
      {}, sandbox.path("manager.log")));
  ASSERT_TRUE(
      eventually([&] { return listenerPid(socket) > 0 || !manager.running(); }, kValgrindBound));
  ASSERT_TRUE(manager.running()) << readFile(sandbox.path("manager.log"));
  ASSERT_TRUE(host.start(valgrind, memcheck(sandbox.path("host.valgrind"), VORNIX_DEMO_BIN, {}),
                         {environment}, sandbox.path("host.log")));
  ASSERT_TRUE(waitForCheck(socket, "blank", true, kValgrindBound))
      << readFile(sandbox.path("host.log")) << readFile(sandbox.path("host.valgrind"));

  const std::vector<std::vector<std::string>> session = {
      {"list"},
      {"check", "math"},
      {"call", "math", "1", "i32", "2", "i32", "3"},
      {"call", "math", "2", "s16", "upper"},
      {"call", "math", "9"},
      {"call", "echo", "1", "null", "intent", "action=a", "s16", "x"},
  };
  for (const std::vector<std::string>& args : session) {
    const Outcome outcome = vornixAt(socket, args, milliseconds{20000});
    EXPECT_FALSE(outcome.timedOut) << args[0];
  }
  // A client that breaks the protocol, and one that goes mid-frame.
  {
    Fd garbage = connectTo(socket);
    ASSERT_TRUE(sendBytes(garbage.get(), std::vector<uint8_t>(32, 0xEE)));
    EXPECT_EQ(awaitAnswer(garbage.get(), milliseconds{20000}), Answer::kClosed);
    Fd half = connectTo(socket);
    const std::vector<uint8_t> frame = lookupFrame("echo");
    ASSERT_TRUE(sendBytes(half.get(), std::vector<uint8_t>(frame.begin(), frame.begin() + 20)));
  }

  const int hostStatus = host.stop(milliseconds{30000});
  const int managerStatus = manager.stop(milliseconds{30000});
  EXPECT_TRUE(WIFEXITED(hostStatus) && WEXITSTATUS(hostStatus) == 0)
      << "host wait status " << hostStatus << "\n"
      << readFile(sandbox.path("host.valgrind"));
  EXPECT_TRUE(WIFEXITED(managerStatus) && WEXITSTATUS(managerStatus) == 0)
      << "manager wait status " << managerStatus << "\n"
      << readFile(sandbox.path("manager.valgrind"));
}

}  // namespace
}  // namespace vornix::e2e
