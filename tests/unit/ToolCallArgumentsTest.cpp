/*
 * Checks that writeCallArguments turns command words (i32, s16, null, and intent with its
 * key=value fields) into exactly the parcel bytes a hand-built Parcel holds. It also checks the
 * reported error text and where the cursor stops. Each table row gives the words, a lambda that
 * writes the expected parcel, the optional error and the stop position, and the test puts one
 * extra word in front and starts the cursor at 1. writeRecord lays out one intent record for those
 * comparisons. A second table drives parseIntent directly to check category lists, and a last test
 * checks writeOptionalString. Argv keeps the words as writable C strings and is checked afterwards
 * to show the parser wrote nothing into them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "CallArguments.h"
#include "CaseName.h"
#include "Intent.h"
#include "vornix/IBinder.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"

namespace vornix::tool {
namespace {

using test::CaseName;

// Words as a writable argv, kept to check that nothing writes into them.
class Argv {
 public:
  // Each word gets its own NUL-terminated buffer. The terminator is appended before data() is
  // read, because push_back may reallocate that buffer and leave an earlier pointer dangling.
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    for (const std::string& word : words_) storage_.emplace_back(word.begin(), word.end());
    for (std::vector<char>& word : storage_) {
      word.push_back('\0');
      pointers_.push_back(word.data());
    }
    // The trailing null pointer matches the argv[argc] == nullptr layout that main receives.
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char* const* argv() const { return pointers_.data(); }
  // Compares each pointed-to C string with the kept copy. A parser that wrote a terminator into a
  // word, for example cutting "action=A" at the '=', would shorten it and make this false.
  bool unchanged() const {
    for (size_t i = 0; i < words_.size(); ++i) {
      if (std::string(pointers_[i]) != words_[i]) return false;
    }
    return true;
  }

 private:
  std::vector<std::string> words_;
  std::vector<std::vector<char>> storage_;
  std::vector<char*> pointers_;
};

// Copies the written bytes into a vector, so two parcels compare with EXPECT_EQ and a mismatch
// prints both byte lists.
std::vector<uint8_t> bytesOf(const Parcel& parcel) {
  return std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize());
}

// Writes one intent record in the order the expected bytes use: action, data and type each as a
// String16 or -1 when absent, then the flags, then the component the same way, then a fixed 0 and
// -1. For example, writeRecord(p, u"A", {}, {}, 0, {}) writes "A", -1, -1, 0, -1, 0, -1.
void writeRecord(Parcel& p, std::optional<const char16_t*> action,
                 std::optional<const char16_t*> data, std::optional<const char16_t*> type,
                 int32_t flags, std::optional<const char16_t*> component) {
  for (const auto& field : {action, data, type}) {
    if (field)
      p.writeString16(String16(std::u16string(*field)));
    else
      p.writeInt32(-1);
  }
  p.writeInt32(flags);
  if (component)
    p.writeString16(String16(std::u16string(*component)));
  else
    p.writeInt32(-1);
  p.writeInt32(0);
  p.writeInt32(-1);
}

// A record with every field absent and flags 0. The categories test also expects writeIntent to
// produce exactly this for its parsed intents.
void emptyRecord(Parcel& p) { writeRecord(p, {}, {}, {}, 0, {}); }

struct ArgumentsCase {
  const char* name;
  std::vector<std::string> words;
  std::function<void(Parcel&)> expected;
  // Absent when the call must succeed; otherwise the exact message expected.
  std::optional<std::string> error;
  // Counted within the row's own words, not the prefixed argv, so the test adds 1 when comparing.
  int cursorAfter;  // -1: at the end of the words
};
// Lets gtest name a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ArgumentsCase& value, std::ostream* os) { *os << value.name; }

class ToolCallArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(ToolCallArgumentsTest, WritesTheRequestByteForByte) {
  const ArgumentsCase& c = GetParam();
  // A word before the arguments proves the cursor is honoured, not assumed 0.
  std::vector<std::string> words = {"CODE"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  Argv args(words);
  // Starts past the "CODE" word, so the parser must honour a nonzero start.
  int cursor = 1;
  Parcel request;
  const std::optional<String8> error =
      writeCallArguments(args.argc(), args.argv(), cursor, request);

  Parcel expected;
  c.expected(expected);
  EXPECT_EQ(bytesOf(request), bytesOf(expected));
  // The object list is compared as well as the bytes, so the parcels match only if both agree.
  EXPECT_EQ(request.objects(), expected.objects());
  // ASSERT stops the test when presence differs, before *c.error could be read from an empty
  // optional. It also streams the actual error to help diagnose the failure.
  ASSERT_EQ(error.has_value(), c.error.has_value()) << (error ? error->c_str() : "no error");
  if (error) {
    EXPECT_EQ(std::string(error->view()), *c.error);
  }
  // -1 means every word was consumed. Otherwise the +1 accounts for the "CODE" prefix. For
  // example, UnknownStopsAtOnce has cursorAfter 2 ("I32"), so the cursor must be 3: parsing stops
  // on the unknown word without consuming it.
  EXPECT_EQ(cursor, c.cursorAfter < 0 ? args.argc() : c.cursorAfter + 1);
  EXPECT_TRUE(args.unchanged());
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ToolCallArgumentsTest,
    testing::Values(
        ArgumentsCase{"Nothing", {}, [](Parcel&) {}, {}, -1},
        ArgumentsCase{"EveryPlainKind", {"i32", "-2", "s16", "hi", "null", "i32", "7"},
                      [](Parcel& p) {
                        // Values appear in word order, and "null" writes a null strong binder in
                        // place of a value.
                        p.writeInt32(-2);
                        p.writeString16(String16(u"hi"));
                        p.writeStrongBinder(nullptr);
                        p.writeInt32(7);
                      },
                      {}, -1},
        ArgumentsCase{"I32ReadsLikeAtoi", {"i32", "12abc", "i32", "4294967295"},
                      [](Parcel& p) { p.writeInt32(12); p.writeInt32(-1); }, {}, -1},
        ArgumentsCase{"NonAsciiStringAsUtf16", {"s16", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
                      [](Parcel& p) { p.writeString16(String16(u"\u00e9\u20ac\U0001F600")); },
                      {}, -1},
        ArgumentsCase{"EmptyString", {"s16", ""}, [](Parcel& p) { p.writeString16(String16()); }, {}, -1},
        ArgumentsCase{"KeywordTakenAsI32Value", {"i32", "s16"}, [](Parcel& p) { p.writeInt32(0); }, {}, -1},
        ArgumentsCase{"KeywordTakenAsS16Value", {"s16", "i32"},
                      [](Parcel& p) { p.writeString16(String16(u"i32")); }, {}, -1},
        ArgumentsCase{"MissingInteger", {"i32", "1", "i32"}, [](Parcel& p) { p.writeInt32(1); },
                      "no integer supplied for 'i32'", -1},
        ArgumentsCase{"MissingString", {"s16"}, [](Parcel&) {}, "no string supplied for 's16'", -1},
        ArgumentsCase{"UnknownStopsAtOnce", {"i32", "1", "I32", "2", "i32", "3"},
                      [](Parcel& p) { p.writeInt32(1); }, "unknown option I32", 2},
        ArgumentsCase{"EmptyWordIsUnknown", {""}, [](Parcel&) {}, "unknown option ", 0},
        // Intent records.
        ArgumentsCase{"IntentAlone", {"intent"}, emptyRecord, {}, -1},
        ArgumentsCase{"IntentActionData", {"intent", "action=A", "data=D"},
                      [](Parcel& p) { writeRecord(p, u"A", u"D", {}, 0, {}); }, {}, -1},
        ArgumentsCase{"IntentEveryField",
                      {"intent", "component=C", "type=T", "launchFlags=-3", "data=D", "action=A"},
                      [](Parcel& p) { writeRecord(p, u"A", u"D", u"T", -3, u"C"); }, {}, -1},
        ArgumentsCase{"IntentLaunchFlagsDecimal", {"intent", "launchFlags=16"},
                      [](Parcel& p) { writeRecord(p, {}, {}, {}, 16, {}); }, {}, -1},
        ArgumentsCase{"IntentLaunchFlagsHexIsZero", {"intent", "launchFlags=0x10"}, emptyRecord, {}, -1},
        ArgumentsCase{"IntentLaunchFlagsAloneIsZero", {"intent", "launchFlags=9", "launchFlags"},
                      emptyRecord, {}, -1},
        ArgumentsCase{"IntentRepeatedKeyReplaces", {"intent", "action=A", "action=B"},
                      [](Parcel& p) { writeRecord(p, u"B", {}, {}, 0, {}); }, {}, -1},
        ArgumentsCase{"IntentEmptyValueIsNull", {"intent", "action=A", "action="}, emptyRecord, {}, -1},
        ArgumentsCase{"IntentOnlyTwoPiecesCount", {"intent", "data=a=b"},
                      [](Parcel& p) { writeRecord(p, {}, u"a", {}, 0, {}); }, {}, -1},
        ArgumentsCase{"IntentRunOfSeparators", {"intent", "data==a"},
                      [](Parcel& p) { writeRecord(p, {}, u"a", {}, 0, {}); }, {}, -1},
        ArgumentsCase{"IntentLeadingSeparatorSkipped", {"intent", "data=X", "=data"}, emptyRecord, {}, -1},
        ArgumentsCase{"IntentNonAsciiValue", {"intent", "action=\xe4\xb8\xad"},
                      [](Parcel& p) { writeRecord(p, u"\u4e2d", {}, {}, 0, {}); }, {}, -1},
        ArgumentsCase{"IntentNonBmpType", {"intent", "type=\xc3\xa9/\xf0\x9f\x98\x80"},
                      [](Parcel& p) { writeRecord(p, {}, {}, u"\u00e9/\U0001F600", 0, {}); }, {}, -1},
        ArgumentsCase{"IntentUnknownKeysIgnored", {"intent", "Action=A", "extra=1", "categories=x,y"},
                      emptyRecord, {}, -1},
        // Inside an intent every word with a key is a field, keywords too.
        ArgumentsCase{"IntentSwallowsKeywords", {"intent", "action=A", "i32", "5"},
                      [](Parcel& p) { writeRecord(p, u"A", {}, {}, 0, {}); }, {}, -1},
        ArgumentsCase{"IntentEndsAtKeylessWord", {"intent", "action=A", "==", "i32", "5"},
                      [](Parcel& p) { writeRecord(p, u"A", {}, {}, 0, {}); }, "unknown option ==", 2},
        ArgumentsCase{"IntentEndsAtEmptyWord", {"intent", "", "i32", "5"}, emptyRecord,
                      "unknown option ", 1},
        ArgumentsCase{"IntentAfterValues", {"i32", "1", "intent", "type=t"},
                      [](Parcel& p) { p.writeInt32(1); writeRecord(p, {}, {}, u"t", 0, {}); }, {}, -1},
        ArgumentsCase{"TwoIntents", {"intent", "action=A", "=", "intent"},
                      [](Parcel& p) { writeRecord(p, u"A", {}, {}, 0, {}); }, "unknown option =", 2}),
    CaseName());
// clang-format on

struct CategoriesCase {
  const char* name;
  std::vector<std::string> words;
  std::vector<std::string> categories;
};
void PrintTo(const CategoriesCase& value, std::ostream* os) { *os << value.name; }

class ToolIntentCategoriesTest : public testing::TestWithParam<CategoriesCase> {};

TEST_P(ToolIntentCategoriesTest, KeepsEveryNameAndLeavesTheRecordAlone) {
  // Calls parseIntent directly with the cursor at 0, because these words begin with fields rather
  // than the "intent" keyword.
  Argv args(GetParam().words);
  int cursor = 0;
  const Intent intent = parseIntent(args.argc(), args.argv(), cursor);
  EXPECT_EQ(intent.categories, GetParam().categories);
  EXPECT_EQ(cursor, args.argc());
  EXPECT_TRUE(args.unchanged());
  Parcel written;
  Parcel expected;
  // Whatever categories were parsed, the written record must equal emptyRecord, so categories
  // never reach the serialized bytes.
  EXPECT_EQ(writeIntent(written, intent), OK);
  emptyRecord(expected);
  EXPECT_EQ(bytesOf(written), bytesOf(expected));
}

// Builds "c0" through "c<count-1>"; for example, numbered(3) is {"c0", "c1", "c2"}.
std::vector<std::string> numbered(size_t count) {
  std::vector<std::string> names;
  // Built by append: GCC 12 at -O3 misreads "c" + std::string as an overlapping copy (-Wrestrict).
  for (size_t i = 0; i < count; ++i) names.push_back(std::string("c").append(std::to_string(i)));
  return names;
}

// Puts a comma between names and none at either end, so {"a", "b"} becomes "a,b". It builds the
// 100-name categories value.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ToolIntentCategoriesTest,
    testing::Values(
        CategoriesCase{"None", {"categories"}, {}},
        CategoriesCase{"EmptyPiecesSkipped", {"categories=,a,,b,"}, {"a", "b"}},
        CategoriesCase{"SecondKeyRefills", {"categories=a,b", "categories=c"}, {"c"}},
        CategoriesCase{"SecondKeyWithoutValueEmpties", {"categories=a", "categories"}, {}},
        CategoriesCase{"AHundred", {"categories=" + joined(numbered(100))}, numbered(100)}),
    CaseName());
// clang-format on

TEST(ToolOptionalStringTest, NullIsMinusOneAndTextIsUtf16) {
  // Null writes -1, UTF-8 text is written as a UTF-16 String16, and an empty string writes an
  // empty String16 rather than -1, so empty and null stay distinct.
  Parcel written;
  EXPECT_EQ(writeOptionalString(written, std::nullopt), OK);
  EXPECT_EQ(writeOptionalString(written, std::string("a\xc3\xa9")), OK);
  EXPECT_EQ(writeOptionalString(written, std::string()), OK);
  Parcel expected;
  expected.writeInt32(-1);
  expected.writeString16(String16(u"a\u00e9"));
  expected.writeString16(String16());
  EXPECT_EQ(bytesOf(written), bytesOf(expected));
}

}  // namespace
}  // namespace vornix::tool
