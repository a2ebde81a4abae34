/*
 * Checks that each serving option can be found by name in the list withServingOptions returns, and
 * that applyServingOption either stores a value or refuses it with an error message. A refused
 * value must leave the options as they were. The helper field renders the one setting an option
 * affects as text, so both the outcome and the state before the call can be compared as strings.
 */
#include "ServingOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseName.h"

namespace vornix {
namespace {

struct Row {
  std::string name;
  std::string option;
  std::string value;
  // Empty when the value is taken; else the start of the error.
  std::string error;
  // What a taken value leaves in the options, as text.
  std::string applied;
};

// Durations print with their unit, so the frame-timeout row "0.25" expects "250ms". Any name not
// matched earlier falls through to the poll window, shown in microseconds.
std::string field(const std::string& option, const ServiceRuntime::Options& options) {
  if (option == "max-connections") return std::to_string(options.maxConnections);
  if (option == "max-connections-per-uid") return std::to_string(options.maxConnectionsPerUid);
  if (option == "frame-timeout") return std::to_string(options.frameTimeout.count()) + "ms";
  if (option == "busy-per-uid") return std::to_string(options.busyPerUid.count()) + "ms";
  return std::to_string(options.pollWindow.count()) + "us";
}

class ServingOptionsTest : public testing::TestWithParam<Row> {};

// Every program that serves parses these options with the same code; a value
// out of range is refused with a message and changes nothing.
TEST_P(ServingOptionsTest, TakesOrRefusesTheValue) {
  const Row& row = GetParam();
  // The base table passed in holds a single value-initialized entry; the returned list is then
  // searched by name for the option's code.
  std::vector<option> all = withServingOptions(std::vector<option>{{}}.data());
  int code = 0;
  for (const option& entry : all) {
    // Entries without a name are skipped, and a name that matches nothing leaves code at 0.
    if (entry.name != nullptr && row.option == entry.name) code = entry.val;
  }
  ASSERT_TRUE(isServingOption(code)) << row.option;
  ServiceRuntime::Options options;
  // Taken before the call so that a refused value can be shown to change nothing.
  const std::string before = field(row.option, options);
  std::string error;
  const bool taken = applyServingOption(code, row.value.c_str(), &options, &error);
  if (row.error.empty()) {
    EXPECT_TRUE(taken) << error;
    EXPECT_EQ(field(row.option, options), row.applied);
  } else {
    EXPECT_FALSE(taken);
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the expected text; more text may follow it.
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    EXPECT_EQ(field(row.option, options), before);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Values, ServingOptionsTest,
    testing::Values(
        Row{"Connections", "max-connections", "10", "", "10"},
        Row{"ConnectionsZero", "max-connections", "0", "invalid connection limit", ""},
        Row{"ConnectionsNegative", "max-connections", "-1", "invalid connection limit", ""},
        Row{"PerUidTooMany", "max-connections-per-uid", "1000001",
            "invalid connection limit per uid", ""},
        Row{"FrameTimeout", "frame-timeout", "0.25", "", "250ms"},
        Row{"FrameTimeoutWord", "frame-timeout", "soon", "invalid frame timeout", ""},
        Row{"PollWindow", "poll-window", "200", "", "200us"},
        Row{"PollWindowOff", "poll-window", "0", "", "0us"},
        Row{"PollWindowTooLong", "poll-window", "10001", "invalid poll window", ""},
        Row{"PollWindowFraction", "poll-window", "1.5", "invalid poll window", ""},
        Row{"PollWindowEmpty", "poll-window", "", "invalid poll window", ""},
        Row{"BusyPerUid", "busy-per-uid", "40", "", "40ms"},
        Row{"BusyPerUidUnbounded", "busy-per-uid", "0", "", "0ms"},
        Row{"BusyPerUidPastTheWindow", "busy-per-uid", "101", "invalid time per uid", ""}),
    test::CaseName());
// clang-format on

}  // namespace
}  // namespace vornix
