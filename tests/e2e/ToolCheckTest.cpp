// The entry point end to end: options, dispatch, check, and every way for
// the service manager to be missing.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "Expect.h"
#include "Socket.h"

namespace vornix::test {
namespace {

const std::string kDemoListing = "Found 3 services:\n"
                                 "0\tblank: []\n"
                                 "1\techo: [vornix.demo.IEcho]\n"
                                 "2\tmath: [vornix.demo.IMath]\n";

struct Row {
  const char* name;
  std::vector<std::string> args;
  Expected expected;
};
void PrintTo(const Row& value, std::ostream* os) { *os << value.name; }

using ToolCheckTest = SharedPlatformTest<Row>;

TEST_P(ToolCheckTest, PrintsExactlyAndExitsWithItsStatus) {
  expectOutcome(platform().vornix(GetParam().args), GetParam().expected);
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ToolCheckTest,
    testing::Values(
        // Options and dispatch.
        Row{"NoArguments", {}, {kUsage, "", 0}},
        Row{"Help", {"-h"}, {kUsage, "", 0}},
        Row{"QuestionMark", {"-?"}, {kUsage, "", 0}},
        Row{"HelpBeforeCommandRunsNothing", {"-h", "list"}, {kUsage, "", 0}},
        Row{"HelpBeforeUnknownCommandIsNoError", {"-h", "bogus"}, {kUsage, "", 0}},
        Row{"UnknownOption", {"-x"}, {kUsage, "vornix: invalid option -- 'x'\n", 0}},
        Row{"UnknownOptionInCluster", {"-hx", "check", "echo"},
            {kUsage, "vornix: invalid option -- 'x'\n", 0}},
        Row{"OptionsStopAtCommand", {"list", "-h"}, {kDemoListing, "", 0}},
        Row{"DoubleDashEndsOptions", {"--", "list"}, {kDemoListing, "", 0}},
        Row{"DoubleDashAlone", {"--"}, {kUsage, "", 0}},
        Row{"OnlyFirstDoubleDashConsumed", {"--", "--"},
            {kUsage, "vornix: Unknown command --\n", 10}},
        Row{"CommandsAreCaseSensitive", {"Check", "echo"},
            {kUsage, "vornix: Unknown command Check\n", 10}},
        Row{"EmptyCommand", {""}, {kUsage, "vornix: Unknown command \n", 10}},
        Row{"PrefixIsNoCommand", {"lis"}, {kUsage, "vornix: Unknown command lis\n", 10}},
        // check.
        Row{"CheckWithoutName", {"check"},
            {kUsage, "vornix: No service specified for check\n", 10}},
        Row{"CheckFound", {"check", "echo"}, {"Service echo: found\n", "", 0}},
        Row{"CheckFoundWithoutDescriptor", {"check", "blank"}, {"Service blank: found\n", "", 0}},
        Row{"CheckNotFound", {"check", "nope"}, {"Service nope: not found\n", "", 0}},
        Row{"CheckNameIsExact", {"check", "Echo"}, {"Service Echo: not found\n", "", 0}},
        Row{"CheckIgnoresTheRest", {"check", "echo", "extra", "-h", "words"},
            {"Service echo: found\n", "", 0}},
        Row{"CheckOptionAfterCommandIsAName", {"check", "-h"}, {"Service -h: not found\n", "", 0}},
        Row{"CheckEmptyName", {"check", ""}, {"Service : not found\n", "", 0}},
        // The name is echoed byte for byte, even when it is not UTF-8.
        Row{"CheckNameVerbatim", {"check", "\xc3\xa9\xff"}, {"Service \xc3\xa9\xff: not found\n", "", 0}}),
    CaseName());
// clang-format on

using ToolCheckHostsTest = PlatformTest;

TEST_F(ToolCheckHostsTest, SeesServicesOfEveryHost) {
  ASSERT_TRUE(platform.startServices({"--echo", "one=d1"}, {"one"})) << platform.error();
  ASSERT_TRUE(platform.startServices({"--echo", "two=d2"}, {"two"})) << platform.error();
  expectOutcome(platform.vornix({"check", "one"}), {"Service one: found\n", "", 0});
  expectOutcome(platform.vornix({"check", "two"}), {"Service two: found\n", "", 0});
}

// Where a client may be sent when no service manager is there.
enum class Absence {
  kNoSocket,     // nothing at the path
  kStaleSocket,  // a socket file nobody listens on, as a killed manager leaves
  kFullBacklog,  // bound and listening, but it never accepts and its backlog is full
};

// The three absences, made once for the whole table.
class Absences {
 public:
  Absences() {
    // Listening, then closed: the file stays.
    UniqueFd stale;
    ready_ = sandbox_.ready() && listenEndpoint(path(Absence::kStaleSocket), &stale) == OK &&
             listenEndpoint(path(Absence::kFullBacklog), &listener_) == OK &&
             ::listen(listener_.get(), 0) == 0;
    // Non-blocking connects succeed until the backlog is full.
    sockaddr_un full{};
    full.sun_family = AF_UNIX;
    const std::string fullPath = path(Absence::kFullBacklog);
    std::memcpy(full.sun_path, fullPath.c_str(), fullPath.size() + 1);
    for (int i = 0; ready_ && i < 16; ++i) {
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&full), sizeof full) != 0) break;
      fillers_.push_back(std::move(fd));
    }
    ready_ = ready_ && !fillers_.empty() && fillers_.size() < 16;
  }
  bool ready() const { return ready_; }
  const std::string& dir() const { return sandbox_.dir(); }
  std::string path(Absence absence) const {
    return sandbox_.path(absence == Absence::kNoSocket      ? "none.sock"
                         : absence == Absence::kStaleSocket ? "stale.sock"
                                                            : "full.sock");
  }

 private:
  Sandbox sandbox_;
  UniqueFd listener_;              // never accepts
  std::vector<UniqueFd> fillers_;  // what fills its backlog
  bool ready_ = false;
};

struct NoManagerRow {
  std::string name;
  Absence absence;
  std::vector<std::string> args;
};
void PrintTo(const NoManagerRow& value, std::ostream* os) { *os << value.name; }

class ToolNoManagerTest : public testing::TestWithParam<NoManagerRow> {
 protected:
  static void SetUpTestSuite() { absences_ = std::make_unique<Absences>(); }
  static void TearDownTestSuite() { absences_.reset(); }
  inline static std::unique_ptr<Absences> absences_;
};

// Without a service manager nothing else is looked at: no usage, no option
// diagnostics, no command; and the client fails at once, or (full backlog)
// after a short bound, never waiting for ever.
TEST_P(ToolNoManagerTest, OnlyTheOneDiagnostic) {
  ASSERT_TRUE(absences_->ready());
  const NoManagerRow& row = GetParam();
  const Clock::time_point started = Clock::now();
  const Outcome outcome =
      runTool(absences_->dir(), absences_->path(row.absence), row.args, milliseconds{8000});
  // A figure for docs/RELIABILITY.md, not a condition.
  std::printf("no manager (%s): ended with %d after %ld ms\n", row.name.c_str(), outcome.exitStatus,
              elapsedMs(started));
  expectOutcome(outcome, {"", kNoManager, 20});
}

std::vector<NoManagerRow> noManagerRows() {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } commands[] = {{"NoArguments", {}},
                  {"Help", {"-h"}},
                  {"UnknownOption", {"-x"}},
                  {"List", {"list"}},
                  {"Check", {"check", "echo"}},
                  {"CheckWithoutName", {"check"}},
                  {"Call", {"call", "echo", "1", "i32"}},
                  {"CallMath", {"call", "math", "2", "s16", "text"}},
                  {"UnknownCommand", {"bogus"}}};
  std::vector<NoManagerRow> rows;
  for (const auto& command : commands) {
    rows.push_back({std::string("NoSocket") + command.name, Absence::kNoSocket, command.args});
    rows.push_back(
        {std::string("StaleSocket") + command.name, Absence::kStaleSocket, command.args});
  }
  // Each run waits out the connect bound (2 s): one is enough.
  rows.push_back({"FullBacklogList", Absence::kFullBacklog, {"list"}});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Table, ToolNoManagerTest, testing::ValuesIn(noManagerRows()), CaseName());

}  // namespace
}  // namespace vornix::test
