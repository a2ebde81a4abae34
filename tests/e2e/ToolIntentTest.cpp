// The "intent" call argument end to end, through the echo service.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Harness.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"

namespace vornix::e2e {
namespace {

// Names each instantiated test after its row's name field, so every row in a table needs a
// distinct name.
struct CaseName {
  template <typename T>
  std::string operator()(const testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};

using Text = std::optional<std::u16string>;

// The expected intent fields, in the order echoed writes them; an unset Text stands for a null
// string, not an empty one.
struct Record {
  Text action, data, type;
  int32_t launchFlags = 0;
  Text component;
};

// A present text goes out as a String16, while an absent one is written as the int32 -1 in its
// place, so null and empty strings stay distinguishable on the wire.
void writeText(Parcel& p, const Text& text) {
  if (text) {
    p.writeString16(String16(*text));
  } else {
    p.writeInt32(-1);
  }
}

// The echo reply for: token, `before` int32s, the record, `after` int32s.
std::string echoed(const Record& r, std::vector<int32_t> before = {}, std::vector<int32_t> after = {}) {
  // Builds the Parcel the echo service is expected to send back, and resultLine turns it into the
  // line the tool prints for it.
  Parcel p;
  p.writeInterfaceToken(String16(u"vornix.demo.IEcho"));
  for (int32_t value : before) p.writeInt32(value);
  writeText(p, r.action);
  writeText(p, r.data);
  writeText(p, r.type);
  p.writeInt32(r.launchFlags);
  writeText(p, r.component);
  // Every expected record ends with an int32 0 and an int32 -1 after the component, whatever the
  // row's arguments.
  p.writeInt32(0);
  p.writeInt32(-1);
  for (int32_t value : after) p.writeInt32(value);
  return resultLine(p);
}

// Yields "categories=c0,c1,...,c99": the first pass adds "c0" with no comma, each later pass adds
// ",c" and its index.
std::string hundredCategories() {
  std::string value = "categories=";
  for (int i = 0; i < 100; ++i) value += (i == 0 ? "c" : ",c") + std::to_string(i);
  return value;
}

// One call of the echo service: the words after "call echo 1", and the exact output, error text
// and exit status expected.
struct Row {
  const char* name;
  std::vector<std::string> args;  // after "call echo 1"
  std::string out;
  std::string err;
  int exitStatus;
};
void PrintTo(const Row& value, std::ostream* os) { *os << value.name; }

class ToolIntentTest : public PlatformTest, public testing::WithParamInterface<Row> {};

TEST_P(ToolIntentTest, WritesTheRecord) {
  // Each row starts its own echo host, so no row sees another's state.
  ASSERT_TRUE(platform.startServices({}, {"echo"})) << platform.error();
  std::vector<std::string> args{"call", "echo", "1"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  expectOutcome(platform.vornix(args), {GetParam().out, GetParam().err, GetParam().exitStatus});
}

// Later keys override earlier ones and an empty value resets the field, so "action=A" then
// "action=" yields echoed({}), the all-null record.
INSTANTIATE_TEST_SUITE_P(
    Table, ToolIntentTest,
    testing::Values(
        Row{"NothingAfter", {"intent"}, echoed({}), "", 0},
        Row{"ActionAndData", {"intent", "action=A", "data=D"}, echoed({u"A", u"D", {}, 0, {}}), "", 0},
        Row{"EveryField",
            {"intent", "component=C", "type=T", "launchFlags=-1", "data=D", "action=A"},
            echoed({u"A", u"D", u"T", -1, u"C"}), "", 0},
        Row{"LaunchFlagsDecimal", {"intent", "launchFlags=16"}, echoed({{}, {}, {}, 16, {}}), "", 0},
        Row{"LaunchFlagsHexIsZero", {"intent", "launchFlags=0x10"}, echoed({}), "", 0},
        Row{"LaunchFlagsAloneIsZero", {"intent", "launchFlags=5", "launchFlags"}, echoed({}), "", 0},
        Row{"EmptyValueIsNull", {"intent", "action=A", "action="}, echoed({}), "", 0},
        Row{"OnlyTwoPiecesCount", {"intent", "data=a=b"}, echoed({{}, u"a", {}, 0, {}}), "", 0},
        Row{"LeadingSeparatorSkipped", {"intent", "data=X", "=data"}, echoed({}), "", 0},
        Row{"NonAsciiValue", {"intent", "type=\xc3\xa9/\xf0\x9f\x98\x80"},
            echoed({{}, {}, u"\u00e9/\U0001F600", 0, {}}), "", 0},
        Row{"UnknownKeysAndCategoriesLeaveRecord", {"intent", "Action=A", "x=y", hundredCategories()},
            echoed({}), "", 0},
        // Inside an intent, i32 and its value are keys without values.
        Row{"SwallowsLaterKeywords", {"intent", "action=A", "i32", "5"},
            echoed({u"A", {}, {}, 0, {}}), "", 0},
        Row{"AfterOtherArguments", {"i32", "7", "intent", "action=A"},
            echoed({u"A", {}, {}, 0, {}}, {7}), "", 0},
        Row{"KeylessWordEndsIt", {"intent", "action=A", "==", "i32", "5"},
            echoed({u"A", {}, {}, 0, {}}) + kUsage, "vornix: unknown option ==\n", 10},
        Row{"EmptyWordEndsIt", {"intent", "", "i32", "5"}, echoed({}) + kUsage,
            "vornix: unknown option \n", 10}),
    CaseName());

}  // namespace
}  // namespace vornix::e2e
