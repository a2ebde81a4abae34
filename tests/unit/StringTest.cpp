/*
 * Pins down how String16 decodes UTF-8 and how String8 appends bytes and UTF-16. Bytes that are
 * not valid UTF-8 and lone surrogates become U+FFFD, zero bytes and zero units are dropped on
 * append, and data stays zero-terminated.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "vornix/String16.h"
#include "vornix/String8.h"

namespace vornix {
namespace {

TEST(String16Test, DecodesUtf8FromBothConstructors) {
  EXPECT_EQ(String16("h\xC3\xA9").view(), u"h\u00E9");
  // The counted form stops at `length` and keeps embedded zero bytes.
  EXPECT_EQ(String16("ab\0c", 4).view(), std::u16string_view(u"ab\0c", 4));
  EXPECT_EQ(String16("abc", 2).view(), u"ab");
  // 0xFF cannot start a UTF-8 sequence, so it decodes to U+FFFD.
  EXPECT_EQ(String16("\xFF").view(), u"\uFFFD");
  EXPECT_TRUE(String16(static_cast<const char*>(nullptr)).empty());
}

TEST(String16Test, DataIsZeroTerminatedAndAppendConcatenates) {
  String16 text("svc");
  // The four-byte sequence decodes to a surrogate pair, so size is 3 + 2 = 5 and index 3 holds the
  // high surrogate.
  text.append(String16("\xF0\x9F\x98\x80"));
  ASSERT_EQ(text.size(), 5u);
  EXPECT_EQ(text[3], 0xD83D);
  // Index 5 is one past the last unit, where the terminator sits.
  EXPECT_EQ(text.data()[5], 0);
  EXPECT_EQ(text, String16(std::u16string(u"svc\U0001F600")));
}

struct AppendCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class String8AppendTest : public testing::TestWithParam<AppendCase> {};

TEST_P(String8AppendTest, SkipsZeroBytes) {
  String8 text("<");
  text.append(GetParam().bytes.data(), GetParam().bytes.size());
  EXPECT_EQ(text.view(), "<" + GetParam().expected);
  // Comparing through c_str also proves no zero byte was stored, since one would cut the string
  // short.
  EXPECT_EQ(std::string(text.c_str()), "<" + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, String8AppendTest,
    testing::Values(AppendCase{"Empty", "", ""}, AppendCase{"Plain", "abc", "abc"},
                    AppendCase{"OnlyZeros", std::string(3, '\0'), ""},
                    AppendCase{"LeadingZero", std::string("\0ab", 3), "ab"},
                    AppendCase{"TrailingZero", std::string("ab\0", 3), "ab"},
                    AppendCase{"InnerZeroRun", std::string("a\0\0b\0c", 6), "abc"},
                    AppendCase{"HighBytesKept", "\xFF\x80", "\xFF\x80"}),
    [](const testing::TestParamInfo<AppendCase>& c) { return std::string(c.param.name); });

TEST(String8Test, AppendZeroTerminatedAndNull) {
  String8 text("one");
  text.append(" two");
  text.append(nullptr);
  text.append(nullptr, 0);
  EXPECT_EQ(text.view(), "one two");
  EXPECT_EQ(String8(), String8(""));
}

TEST(String8Test, AppendUtf16EncodesAndDropsZeroUnits) {
  String8 text("n=");
  // Trace: x is kept and the zero is dropped. D83D DE00 join into F0 9F 98 80, the lone DC00
  // becomes EF BF BD, and the final zero is dropped.
  const char16_t units[] = {u'x', 0, 0xD83D, 0xDE00, 0xDC00, 0};
  text.appendUtf16(String16(units, 6));
  EXPECT_EQ(text.view(), "n=x\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(text.size(), std::string(text.c_str()).size());
}

}  // namespace
}  // namespace vornix
