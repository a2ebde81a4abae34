// "vornix call" under valgrind's memcheck, one run per path through it:
// every argument kind, alone and together, every way a call line can be
// wrong, and a call that fails with DEAD_OBJECT. Each run must show no error
// and no definite or indirect leak, and exit and print as it does without
// valgrind. Skipped when valgrind is missing or the build is sanitized.
#include <gtest/gtest.h>

#include "reliability/Valgrind.h"

namespace vornix::e2e {
namespace {

using namespace reliability;

const ToolRun kCallRuns[] = {
    {"CallNoArguments", {"call", "echo", "1"}, 0},
    {"CallInt32", {"call", "math", "1", "i32", "-7", "i32", "0x10"}, 0},
    {"CallString16", {"call", "math", "2", "s16", "h\xC3\xA9llo \xF0\x9F\x98\x80"}, 0},
    {"CallNull", {"call", "echo", "3", "null"}, 0},
    {"CallIntent",
     {"call", "echo", "4", "intent", "action=a.b", "data=content://x", "type=text/plain",
      "launchFlags=0x10", "component=c/.D", "categories=one,two"},
     0},
    {"CallEveryKind",
     {"call", "echo", "5", "i32", "1", "s16", "two", "null", "i32", "-1", "intent", "action=x",
      "type=t"},
     0},
    // The intent's fields end at "=", which is then no argument kind.
    {"CallIntentThenStray", {"call", "echo", "6", "intent", "action=x", "=", "i32", "3"}, 10},
    {"CallUnknownArgument", {"call", "echo", "1", "f64", "1.5"}, 10},
    {"CallMissingValue", {"call", "echo", "1", "i32"}, 10},
    {"CallServiceWithoutDescriptor", {"call", "blank", "1"}, 10},
    {"CallAbsentService", {"call", "absent", "1"}, 10},
    {"CallOnlyService", {"call", "echo"}, 10},
    {"CallFailsDeadObject", {"call", "dying", "1", "i32", "1"}, 10, true, true},
};

class ValgrindCall : public testing::TestWithParam<ToolRun> {};

TEST_P(ValgrindCall, NoErrorsNoLeaks) { checkUnderValgrind(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Runs, ValgrindCall, testing::ValuesIn(kCallRuns),
                         [](const testing::TestParamInfo<ToolRun>& run) {
                           return std::string(run.param.name);
                         });

}  // namespace
}  // namespace vornix::e2e
