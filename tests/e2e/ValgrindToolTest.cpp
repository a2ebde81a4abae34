// The tool's other paths under valgrind's memcheck: list, check, the usage
// text and its triggers, and no service manager at all. Each run must show
// no error and no definite or indirect leak, and exit and print as it does
// without valgrind. Skipped when valgrind is missing or the build is
// sanitized.
#include <gtest/gtest.h>

#include "reliability/Valgrind.h"

namespace vornix::e2e {
namespace {

using namespace reliability;

const ToolRun kToolRuns[] = {
    {"List", {"list"}, 0},
    {"CheckFound", {"check", "echo"}, 0},
    {"CheckNotFound", {"check", "absent"}, 0},
    {"CheckWithoutName", {"check"}, 10},
    {"UnknownCommand", {"frobnicate"}, 10},
    {"Help", {"-h"}, 0},
    {"NoArguments", {}, 0},
    {"NoManager", {"list"}, 20, false},
    {"NoManagerCall", {"call", "echo", "1", "s16", "x"}, 20, false},
};

class ValgrindTool : public testing::TestWithParam<ToolRun> {};

TEST_P(ValgrindTool, NoErrorsNoLeaks) { checkUnderValgrind(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Runs, ValgrindTool, testing::ValuesIn(kToolRuns),
                         [](const testing::TestParamInfo<ToolRun>& run) {
                           return std::string(run.param.name);
                         });

}  // namespace
}  // namespace vornix::e2e
