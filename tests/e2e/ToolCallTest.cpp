// "vornix call" end to end. The echo service replies with the request it
// got, so its printed reply shows the request byte for byte; the math service
// shows that the code arrives as meant. (How each argument kind is written
// is tests/unit/ToolCallArgumentsTest.cpp's table; here they reach a real
// service.)
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "Expect.h"
#include "vornix/IBinder.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"

namespace vornix::test {
namespace {

using Writes = std::function<void(Parcel&)>;

// A request to the echo service: its token, then `body`.
std::string echoed(const Writes& body) {
  Parcel request;
  request.writeInterfaceToken(String16(u"vornix.demo.IEcho"));
  body(request);
  return resultLine(request);
}

std::string reply(const Writes& body) {
  Parcel parcel;
  body(parcel);
  return resultLine(parcel);
}

const std::string kNoReply = reply([](Parcel&) {});

// The longest argument the kernel passes: four of them, as UTF-16, do not
// fit in one parcel.
const std::string kLongest(131071, 'z');

// An intent record as the tool writes it (null fields as -1), then the two
// fields it always leaves empty.
void writeIntent(Parcel& p, const char16_t* action, const char16_t* data, const char16_t* type,
                 int32_t launchFlags, const char16_t* component) {
  for (const char16_t* field : {action, data, type}) {
    field ? p.writeString16(String16(field)) : p.writeInt32(-1);
  }
  p.writeInt32(launchFlags);
  component ? p.writeString16(String16(component)) : p.writeInt32(-1);
  p.writeInt32(0);
  p.writeInt32(-1);
}

struct Row {
  const char* name;
  std::vector<std::string> args;  // after "call"
  std::string out;
  std::string err;
  int exitStatus;
};
void PrintTo(const Row& value, std::ostream* os) { *os << value.name; }

using ToolCallTest = SharedPlatformTest<Row>;

TEST_P(ToolCallTest, SendsTheRequestAndPrintsTheReply) {
  std::vector<std::string> args{"call"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  expectOutcome(platform().vornix(args), {GetParam().out, GetParam().err, GetParam().exitStatus});
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ToolCallTest,
    testing::Values(
        // Missing words and services.
        Row{"NoService", {}, kUsage, "vornix: No service specified for call\n", 10},
        Row{"NoCode", {"echo"}, kUsage, "vornix: No code specified for call\n", 10},
        Row{"UnknownService", {"nope", "1"}, "", "vornix: Service nope does not exist\n", 10},
        Row{"UnknownServiceArgumentsUnread", {"nope", "1", "bogus", "i32"}, "",
            "vornix: Service nope does not exist\n", 10},
        Row{"EmptyDescriptorCountsAsAbsent", {"blank", "1"}, "",
            "vornix: Service blank does not exist\n", 10},
        Row{"NameIsVerbatim", {"\xff", "1"}, "", "vornix: Service \xff does not exist\n", 10},
        // Every argument kind, as the service received it.
        Row{"TokenOnly", {"echo", "1"}, echoed([](Parcel&) {}), "", 0},
        Row{"Integers",
            {"echo", "7", "i32", "1", "i32", "-1", "i32", "4294967295", "i32", "x", "i32", "0x10"},
            echoed([](Parcel& p) {
              for (int32_t value : {1, -1, -1, 0, 0}) p.writeInt32(value);
            }),
            "", 0},
        Row{"Strings", {"echo", "1", "s16", "hello", "s16", "", "s16", "i32"},
            echoed([](Parcel& p) {
              p.writeString16(String16(u"hello"));
              p.writeString16(String16());
              p.writeString16(String16(u"i32"));
            }),
            "", 0},
        Row{"NonAsciiStringIsUtf16", {"echo", "1", "s16", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
            echoed([](Parcel& p) { p.writeString16(String16(u"\u00e9\u20ac\U0001F600")); }), "", 0},
        Row{"InvalidUtf8BecomesReplacement", {"echo", "1", "s16", "a\xff"},
            echoed([](Parcel& p) { p.writeString16(String16(u"a\uFFFD")); }), "", 0},
        Row{"NullBinder", {"echo", "1", "i32", "5", "null", "s16", "x"},
            echoed([](Parcel& p) {
              p.writeInt32(5);
              p.writeStrongBinder(nullptr);
              p.writeString16(String16(u"x"));
            }),
            "", 0},
        // An intent record, after every other kind, reaches the service intact.
        Row{"IntentAfterEveryKind",
            {"echo", "5", "i32", "1", "s16", "two", "null", "intent", "component=C", "type=T",
             "launchFlags=-1", "data=D", "action=A", "categories=one,two"},
            echoed([](Parcel& p) {
              p.writeInt32(1);
              p.writeString16(String16(u"two"));
              p.writeStrongBinder(nullptr);
              writeIntent(p, u"A", u"D", u"T", -1, u"C");
            }),
            "", 0},
        // Argument errors: the request as far as it got is still sent.
        Row{"MissingInteger", {"echo", "1", "i32", "3", "i32"},
            echoed([](Parcel& p) { p.writeInt32(3); }) + kUsage,
            "vornix: no integer supplied for 'i32'\n", 10},
        Row{"MissingString", {"echo", "1", "s16"}, echoed([](Parcel&) {}) + kUsage,
            "vornix: no string supplied for 's16'\n", 10},
        Row{"UnknownArgumentStopsAtOnce", {"echo", "1", "i32", "1", "int", "2", "i32", "3"},
            echoed([](Parcel& p) { p.writeInt32(1); }) + kUsage, "vornix: unknown option int\n", 10},
        Row{"EmptyArgument", {"echo", "1", ""}, echoed([](Parcel&) {}) + kUsage,
            "vornix: unknown option \n", 10},
        Row{"IntentEndsAtKeylessWord", {"echo", "1", "intent", "action=A", "==", "i32", "5"},
            echoed([](Parcel& p) { writeIntent(p, u"A", nullptr, nullptr, 0, nullptr); }) + kUsage,
            "vornix: unknown option ==\n", 10},
        // The code: read like atoi, modulo 2^32.
        Row{"MathAdds", {"math", "1", "i32", "2", "i32", "40"},
            reply([](Parcel& p) { p.writeInt32(42); }), "", 0},
        Row{"MathCodeWithTrailingText", {"math", "1abc", "i32", "2", "i32", "3"},
            reply([](Parcel& p) { p.writeInt32(5); }), "", 0},
        Row{"MathCodeWithSpaceAndSign", {"math", " +2", "s16", "mixed Case \xc3\xa9"},
            reply([](Parcel& p) { p.writeString16(String16(u"MIXED CASE \u00e9")); }), "", 0},
        Row{"MathCodeWraps", {"math", "4294967297", "i32", "-1", "i32", "-2"},
            reply([](Parcel& p) { p.writeInt32(-3); }), "", 0},
        // Failed transactions: the reply is printed, then the failure.
        Row{"CodeNotANumberIsZero", {"math", "abc", "i32", "1", "i32", "2"}, kNoReply,
            "vornix: Transaction failed: UNKNOWN_TRANSACTION\n", 10},
        Row{"CodeMinusOneIsAllBits", {"math", "-1", "i32", "1", "i32", "2"}, kNoReply,
            "vornix: Transaction failed: UNKNOWN_TRANSACTION\n", 10},
        Row{"ServiceRejectsRequest", {"math", "1", "i32", "1"}, kNoReply,
            "vornix: Transaction failed: BAD_VALUE\n", 10},
        // A request that cannot be written whole is not sent at all.
        Row{"OverTheParcelLimitSendsNothing",
            {"echo", "1", "s16", kLongest, "s16", kLongest, "s16", kLongest, "s16", kLongest,
             "i32", "5", "null"},
            kNoReply, "vornix: Transaction failed: TOO_LARGE\n", 10},
        Row{"ArgumentErrorAndFailure", {"math", "1", "i32", "1", "i32"}, kNoReply + kUsage,
            "vornix: no integer supplied for 'i32'\nvornix: Transaction failed: BAD_VALUE\n", 10}),
    CaseName());
// clang-format on

class ToolCallFailureTest : public PlatformTest {};

TEST_F(ToolCallFailureTest, ServiceDyingMidCallIsDeadObject) {
  ASSERT_TRUE(platform.startServices({"--dying", "dying"}, {"dying"}, VORNIX_TEST_SERVICES_BIN))
      << platform.error();
  expectOutcome(platform.vornix({"call", "dying", "1", "i32", "1"}),
                {kNoReply, "vornix: Transaction failed: DEAD_OBJECT\n", 10});
}

TEST_F(ToolCallFailureTest, UnreachableServiceDoesNotExist) {
  ASSERT_TRUE(platform.startServices({"--unreachable", "gone"}, {"gone"}, VORNIX_TEST_SERVICES_BIN))
      << platform.error();
  expectOutcome(platform.vornix({"call", "gone", "1", "i32", "1"}),
                {"", "vornix: Service gone does not exist\n", 10});
}

// The descriptor in the token is the service's own, whatever it is.
TEST_F(ToolCallFailureTest, TokenIsTheServicesDescriptor) {
  ASSERT_TRUE(platform.startServices({"--echo", "e=\xe6\x8f\x8f.X"}, {"e"})) << platform.error();
  Parcel request;
  request.writeInterfaceToken(String16(u"\u63cf.X"));
  request.writeInt32(9);
  expectOutcome(platform.vornix({"call", "e", "3", "i32", "9"}), {resultLine(request), "", 0});
}

// Far more than one socket buffer holds, in both directions.
TEST_F(ToolCallFailureTest, LargeRequestArrivesWhole) {
  ASSERT_TRUE(platform.startServices({}, {"echo"})) << platform.error();
  const std::string big(100000, 'q');
  Parcel request;
  request.writeInterfaceToken(String16(u"vornix.demo.IEcho"));
  request.writeString16(String16(big.c_str()));
  expectOutcome(platform.vornix({"call", "echo", "1", "s16", big}), {resultLine(request), "", 0});
}

}  // namespace
}  // namespace vornix::test
