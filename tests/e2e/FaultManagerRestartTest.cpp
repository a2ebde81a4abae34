// The service manager killed with SIGKILL and started again on the same
// path: while it is down every client fails at once with status 20 (its
// socket file is stale, not gone); once it is back the running hosts
// register again by themselves. Also: a socket that is bound but never
// accepts, and a second manager started on a live one's path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "Harness.h"
#include "reliability/Support.h"

namespace vornix::e2e {
namespace {

using namespace reliability;

constexpr char kNoManager[] = "vornix: Unable to get default service manager!\n";
// Generous: a client that waits on a dead manager is caught, not a slow one.
constexpr milliseconds kHangBound{8000};

// What every client of a manager that is not there must see.
const std::vector<std::vector<std::string>> kClientCommands = {
    {"list"},
    {"check", "echo"},
    {"call", "echo", "1", "i32", "5"},
    {"call", "math", "2", "s16", "text"},
};

long elapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

void expectNoManager(const std::string& socketPath) {
  for (const std::vector<std::string>& args : kClientCommands) {
    const Clock::time_point started = Clock::now();
    const Outcome outcome = vornixAt(socketPath, args, kHangBound);
    // A figure for docs/RELIABILITY.md, not a condition.
    std::printf("no manager: vornix %s ended with %d after %ld ms\n", args[0].c_str(),
                outcome.exitStatus, elapsedMs(started));
    SCOPED_TRACE(args[0]);
    EXPECT_FALSE(outcome.timedOut) << testing::PrintToString(outcome);
    EXPECT_EQ(outcome.exitStatus, 20) << testing::PrintToString(outcome);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, kNoManager);
  }
}

bool isSocket(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string listText(const std::string& socketPath) { return vornixAt(socketPath, {"list"}).out; }

class FaultManagerRestart : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.ready());
    ASSERT_TRUE(manager_.start()) << manager_.log();
  }

  std::string logs() const {
    std::string text = "--- manager\n" + manager_.log();
    for (size_t i = 0; i < hosts_.size(); ++i) {
      text += "--- host" + std::to_string(i) + "\n" +
              readFile(sandbox_.path("host" + std::to_string(i) + ".log"));
    }
    return text;
  }

  void startHost(const std::vector<std::string>& args) {
    Background host;
    ASSERT_TRUE(host.start(VORNIX_DEMO_BIN, args, {manager_.environment()},
                           sandbox_.path("host" + std::to_string(hosts_.size()) + ".log")));
    hosts_.push_back(std::move(host));
  }

  Sandbox sandbox_;
  Manager manager_{sandbox_.path("sm.sock"), sandbox_.path("manager.log")};
  std::vector<Background> hosts_;
};

TEST_F(FaultManagerRestart, HostsRegisterAgainAfterEachRestartWithoutBeingRestarted) {
  startHost({});
  startHost({"--count", "40", "--prefix", "bulk"});
  startHost({"--echo", "solo=vornix.test.ISolo"});
  constexpr size_t kNames = 3 + 40 + 1;
  const std::string header = "Found " + std::to_string(kNames) + " services:\n";
  ASSERT_TRUE(eventually([&] { return listText(manager_.socketPath()).rfind(header, 0) == 0; },
                         milliseconds{10000}))
      << logs();
  const std::string complete = listText(manager_.socketPath());
  std::vector<pid_t> hostPids;
  for (const Background& host : hosts_) hostPids.push_back(host.pid());

  // Several outages in a row: the hosts' retry state must come back to rest
  // after each one.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("outage " + std::to_string(round));
    manager_.kill(SIGKILL);
    EXPECT_TRUE(isSocket(manager_.socketPath())) << "SIGKILL leaves the socket file behind";
    expectNoManager(manager_.socketPath());
    for (Background& host : hosts_) EXPECT_TRUE(host.running()) << "a host ended with its manager";

    ASSERT_TRUE(manager_.start()) << logs();
    const Clock::time_point restarted = Clock::now();
    EXPECT_TRUE(eventually([&] { return listText(manager_.socketPath()) == complete; },
                           milliseconds{15000}))
        << "the hosts did not all register again:\n"
        << listText(manager_.socketPath()) << logs();
    std::printf("outage %d: all %zu names back %ld ms after the manager listened again\n", round,
                kNames, elapsedMs(restarted));
    for (size_t i = 0; i < hosts_.size(); ++i) {
      EXPECT_TRUE(hosts_[i].running());
      EXPECT_EQ(hosts_[i].pid(), hostPids[i]);
    }
    const Outcome call = manager_.vornix({"call", "math", "1", "i32", "40", "i32", "2"});
    EXPECT_EQ(call.exitStatus, 0) << testing::PrintToString(call);
    Parcel sum;
    sum.writeInt32(42);
    EXPECT_EQ(call.out, resultLine(sum));
  }
}

TEST_F(FaultManagerRestart, StaleSocketFailsClientsAtOnceAndIsReplaced) {
  startHost({"--echo", "echo=vornix.demo.IEcho"});
  ASSERT_TRUE(waitForCheck(manager_.socketPath(), "echo", true)) << logs();
  manager_.kill(SIGKILL);
  ASSERT_TRUE(isSocket(manager_.socketPath()));

  expectNoManager(manager_.socketPath());
  // The library itself: defaultServiceManager() gives null, at once.
  Forked client;
  ASSERT_TRUE(client.start([&] {
    ::setenv("VORNIX_SERVICE_MANAGER", manager_.socketPath().c_str(), 1);
    return defaultServiceManager() ? 1 : 0;
  }));
  EXPECT_EQ(client.wait(kHangBound), 0)
      << "defaultServiceManager() hung on a stale socket or returned a manager";

  ASSERT_TRUE(manager_.start()) << "a new manager must replace the stale socket:\n" << logs();
  EXPECT_TRUE(waitForCheck(manager_.socketPath(), "echo", true)) << logs();
}

TEST_F(FaultManagerRestart, SecondManagerOnALivePathIsRefusedAndTheFirstKeepsServing) {
  startHost({"--echo", "echo=vornix.demo.IEcho"});
  ASSERT_TRUE(waitForCheck(manager_.socketPath(), "echo", true)) << logs();
  struct stat original;
  ASSERT_EQ(::stat(manager_.socketPath().c_str(), &original), 0);

  const Outcome second = runProgram(VORNIX_SERVICEMANAGER_BIN, "vornix-servicemanager",
                                    {"--socket", manager_.socketPath()}, {}, kHangBound);
  EXPECT_EQ(second.exitStatus, 1) << testing::PrintToString(second);
  EXPECT_NE(second.err.find("in use by another process"), std::string::npos) << second.err;

  struct stat now;
  ASSERT_EQ(::stat(manager_.socketPath().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, original.st_ino) << "the refused manager replaced the live socket";
  EXPECT_EQ(listenerPid(manager_.socketPath()), manager_.pid());
  EXPECT_TRUE(waitForCheck(manager_.socketPath(), "echo", true));
}

// A socket that is bound and listening but never accepts, its backlog full:
// clients give up after a short bound instead of waiting for ever.
TEST(FaultUnservedSocket, ClientsGiveUpOnABacklogThatStaysFull) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ready());
  const std::string path = sandbox.path("sm.sock");
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  // Fill the backlog: non-blocking connects succeed until it is full.
  std::vector<Fd> fillers;
  for (int i = 0; i < 16; ++i) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      break;
    fillers.push_back(std::move(fd));
  }
  ASSERT_FALSE(fillers.empty());
  ASSERT_LT(fillers.size(), 16u) << "the backlog never filled";

  const Outcome outcome = vornixAt(path, {"list"}, kHangBound);
  EXPECT_FALSE(outcome.timedOut) << testing::PrintToString(outcome);
  EXPECT_EQ(outcome.exitStatus, 20) << testing::PrintToString(outcome);
  EXPECT_EQ(outcome.err, kNoManager);
}

}  // namespace
}  // namespace vornix::e2e
