// vornix-idl as a program: describe against the running demo services, and
// generate's errors and files.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "Expect.h"

namespace vornix::test {
namespace {

const std::string kMathDescription = "package vornix.demo;\n"
                                     "\n"
                                     "interface IMath {\n"
                                     "  descriptor \"vornix.demo.IMath\";\n"
                                     "  add(int32 a, int32 b) -> (int32 sum) = 1;\n"
                                     "  upperCase(string text) -> (string upper) = 2;\n"
                                     "}\n";

// Returns true only when every byte was written and the close succeeded; the file is closed even
// after a short write, so a partial write still reports false without leaking the handle.
bool writeFile(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Runs the vornix-idl binary with `args` and exactly the given environment entries; an empty
// `environment` gives the program no VORNIX_SERVICE_MANAGER at all.
Outcome idl(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  return runProgram({VORNIX_IDL_BIN, args, environment, "vornix-idl"});
}

using Row = CommandRow;

using IdlDescribeTest = SharedPlatformTest<Row>;

// Each row runs against the shared platform's environment, so describe reaches the demo services
// already running there; a row's expected value is stdout, stderr and exit status, with usage
// errors exiting 2 and failures 1.
TEST_P(IdlDescribeTest, PrintsTheDefinitionOrOneLine) {
  expectOutcome(idl(GetParam().args, {platform().environment()}), GetParam().expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, IdlDescribeTest,
    testing::Values(
        Row{"Math", {"describe", "math"}, {kMathDescription, "", 0}},
        Row{"EchoDefinesNoMethods", {"describe", "echo"},
            {"package vornix.demo;\n\ninterface IEcho {\n  descriptor \"vornix.demo.IEcho\";\n}\n", "", 0}},
        // blank answers every code with the request it got, here an empty one.
        Row{"ServiceWithoutDescription", {"describe", "blank"},
            {"", "vornix-idl: Service blank gives no description of its interface\n", 1}},
        Row{"NoSuchService", {"describe", "nope"}, {"", "vornix-idl: Service nope does not exist\n", 1}},
        Row{"MissingName", {"describe"},
            {"", "vornix-idl: wrong number of arguments for describe (try --help)\n", 2}},
        Row{"UnknownCommand", {"explain", "math"},
            {"", "vornix-idl: unknown command explain (try --help)\n", 2}}),
    CaseName());
// clang-format on

class IdlPlatformTest : public PlatformTest {};

TEST_F(IdlPlatformTest, ServiceThatRefusesTheQueryGivesNoDescription) {
  // An echo under a descriptor of its own promises no interface.
  ASSERT_TRUE(platform.startServices({"--echo", "other=x.IOther"}, {"other"})) << platform.error();
  expectOutcome(idl({"describe", "other"}, {platform.environment()}),
                {"", "vornix-idl: Service other gives no description of its interface\n", 1});
}

// The socket path lies inside the platform's folder but nothing listens on it, and the error
// quotes that path verbatim.
TEST_F(IdlPlatformTest, NoServiceManagerIsOneLine) {
  const std::string socket = platform.path("absent.sock");
  expectOutcome(idl({"describe", "math"}, {"VORNIX_SERVICE_MANAGER=" + socket}),
                {"", "vornix-idl: no service manager at " + socket + "\n", 1});
}

TEST_F(IdlPlatformTest, GenerateReportsEachErrorAsFileLineColumn) {
  const std::string file = platform.path("bad.vxi");
  ASSERT_TRUE(writeFile(file, "package p;\nrecord R { int32 x; int32 x; Nope y; }\n"));
  expectOutcome(
      idl({"generate", file, platform.path("out")}, {}),
      {"",
       file + ":2:27: 'x' is already declared at 2:18\n" + file + ":2:35: unknown type 'Nope'\n",
       1});
}

// The output folder out/deeper does not exist beforehand, so generate must create nested folders.
// The outputs take the input's base name, Good.vxi giving Good.h and Good.cpp.
TEST_F(IdlPlatformTest, GenerateWritesTheHeaderAndSource) {
  const std::string file = platform.path("Good.vxi");
  ASSERT_TRUE(writeFile(file, "package p;\ninterface I { descriptor \"x.I\"; m() = 1; }\n"));
  expectOutcome(idl({"generate", file, platform.path("out/deeper")}, {}), {"", "", 0});
  EXPECT_NE(readFile(platform.path("out/deeper/Good.h")).find("class IClient {"),
            std::string::npos);
  EXPECT_NE(readFile(platform.path("out/deeper/Good.cpp")).find("#include \"Good.h\""),
            std::string::npos);
  // A missing input file gives the path followed by the system's error text, and exit status 1.
  expectOutcome(
      idl({"generate", platform.path("missing.vxi"), platform.path("out")}, {}),
      {"", "vornix-idl: " + platform.path("missing.vxi") + ": No such file or directory\n", 1});
}

}  // namespace
}  // namespace vornix::test
