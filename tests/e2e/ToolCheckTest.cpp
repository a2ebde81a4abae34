// The entry point end to end: options, dispatch, check, and a missing
// service manager.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Harness.h"

namespace vornix::e2e {
namespace {

struct CaseName {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};

const std::string kDemoListing =
    "Found 3 services:\n"
    "0\tblank: []\n"
    "1\techo: [vornix.demo.IEcho]\n"
    "2\tmath: [vornix.demo.IMath]\n";

struct Row {
  const char* name;
  std::vector<std::string> args;
  Expected expected;
};
void PrintTo(const Row& value, std::ostream* os) { *os << value.name; }

class ToolCheckTest : public PlatformTest, public testing::WithParamInterface<Row> {};

TEST_P(ToolCheckTest, PrintsExactlyAndExitsWithItsStatus) {
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
  expectOutcome(platform.vornix(GetParam().args), GetParam().expected);
}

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

using ToolCheckHostsTest = PlatformTest;

TEST_F(ToolCheckHostsTest, SeesServicesOfEveryHost) {
  ASSERT_TRUE(platform.startServices({"--echo", "one=d1"}, {"one"})) << platform.error();
  ASSERT_TRUE(platform.startServices({"--echo", "two=d2"}, {"two"})) << platform.error();
  expectOutcome(platform.vornix({"check", "one"}), {"Service one: found\n", "", 0});
  expectOutcome(platform.vornix({"check", "two"}), {"Service two: found\n", "", 0});
}

struct NoManagerRow {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const NoManagerRow& value, std::ostream* os) { *os << value.name; }

const Expected kNoManager{"", "vornix: Unable to get default service manager!\n", 20};

class ToolNoManagerTest : public testing::TestWithParam<NoManagerRow> {};

// Without a service manager nothing else is looked at: no usage, no option
// diagnostics, no command.
TEST_P(ToolNoManagerTest, OnlyTheOneDiagnostic) {
  expectOutcome(vornixWithoutManager(GetParam().args), kNoManager);
}

// A socket file left behind by a manager that is gone is no manager either.
TEST_P(ToolNoManagerTest, StaleSocketIsNoManager) {
  char dir[] = "/tmp/vornix-e2e-stale-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/sm.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  expectOutcome(runProgram(VORNIX_BIN, "vornix", GetParam().args, {"VORNIX_SERVICE_MANAGER=" + path}),
                kNoManager);
  ::unlink(path.c_str());
  ::rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolNoManagerTest,
    testing::Values(NoManagerRow{"NoArguments", {}}, NoManagerRow{"Help", {"-h"}},
                    NoManagerRow{"UnknownOption", {"-x"}}, NoManagerRow{"List", {"list"}},
                    NoManagerRow{"Check", {"check", "echo"}},
                    NoManagerRow{"CheckWithoutName", {"check"}},
                    NoManagerRow{"Call", {"call", "echo", "1", "i32"}},
                    NoManagerRow{"UnknownCommand", {"bogus"}}),
    CaseName());

}  // namespace
}  // namespace vornix::e2e
