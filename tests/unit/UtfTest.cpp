/*
 * Tests the UTF-8 and UTF-16 converters. The lenient appenders are checked against tables of valid
 * and malformed input. Decoding replaces each rejected byte on its own with U+FFFD, while encoding
 * drops zero units and replaces unpaired surrogates. An exhaustive loop round-trips every scalar
 * value, and a seeded random loop shows that one decode is already stable. The exact converters
 * and validUtf8Length are checked on their own table. decode and encode wrap the appenders into
 * fresh strings.
 */
#include "Utf.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "CaseName.h"

namespace vornix {
namespace {

// The Unicode replacement character that the lenient converters put in place of input they reject.
constexpr char16_t R = 0xFFFD;

// Starts from an empty string so the result holds only this conversion, since the appenders add to
// what is already there.
std::u16string decode(std::string_view utf8) {
  std::u16string out;
  appendUtf8AsUtf16(utf8, &out);
  return out;
}

std::string encode(std::u16string_view utf16) {
  std::string out;
  appendUtf16AsUtf8(utf16, &out);
  return out;
}

struct DecodeCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, Decodes) {
  EXPECT_EQ(decode(GetParam().utf8), GetParam().utf16) << GetParam().name;
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", u""},
        DecodeCase{"Ascii", "svc.name-1", u"svc.name-1"},
        DecodeCase{"NulIsAscii", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        DecodeCase{"TwoByteLowest", "\xC2\x80", u"\u0080"},
        DecodeCase{"TwoByteHighest", "\xDF\xBF", u"\u07FF"},
        DecodeCase{"ThreeByteLowest", "\xE0\xA0\x80", u"\u0800"},
        DecodeCase{"ThreeByteBelowSurrogates", "\xED\x9F\xBF", u"\uD7FF"},
        DecodeCase{"ThreeByteAboveSurrogates", "\xEE\x80\x80", u"\uE000"},
        DecodeCase{"ThreeByteHighest", "\xEF\xBF\xBF", u"\uFFFF"},
        DecodeCase{"FourByteLowest", "\xF0\x90\x80\x80", u"\U00010000"},
        DecodeCase{"FourByteEmoji", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        DecodeCase{"FourByteHighest", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        DecodeCase{"Mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
                   {u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, u'z'}},
        // Every rejected byte is replaced on its own and decoding resumes at
        // the next byte.
        DecodeCase{"StrayContinuation", "a\x80z", {u'a', R, u'z'}},
        DecodeCase{"StrayContinuationRun", "\x80\xBF\x80", {R, R, R}},
        DecodeCase{"LeadC0C1NeverValid", "\xC0\xAF\xC1\xBF", {R, R, R, R}},
        DecodeCase{"LeadF5ToFFNeverValid", "\xF5\xF8\xFE\xFF", {R, R, R, R}},
        DecodeCase{"OverlongThreeByte", "\xE0\x80\xAF", {R, R, R}},
        DecodeCase{"OverlongFourByte", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
        DecodeCase{"EncodedHighSurrogate", "\xED\xA0\x80", {R, R, R}},
        DecodeCase{"EncodedLowSurrogate", "\xED\xBF\xBF", {R, R, R}},
        DecodeCase{"EncodedSurrogatePair", "\xED\xA0\xBD\xED\xB8\x80", {R, R, R, R, R, R}},
        DecodeCase{"AboveMaxCodePoint", "\xF4\x90\x80\x80", {R, R, R, R}},
        DecodeCase{"TruncatedTwoByteAtEnd", "a\xC3", {u'a', R}},
        DecodeCase{"TruncatedThreeByteAtEnd", "\xE2\x82", {R, R}},
        DecodeCase{"TruncatedFourByteAtEnd", "\xF0\x9F\x98", {R, R, R}},
        DecodeCase{"TruncatedBeforeAscii", "\xE2\x82z", {R, R, u'z'}},
        DecodeCase{"TruncatedBeforeValid", "\xF0\x9F\xC3\xA9", {R, R, 0xE9}},
        DecodeCase{"BadThirdByte", "\xE2\x82\x41", {R, R, u'A'}},
        DecodeCase{"BadFourthByte", "\xF0\x9F\x98\xC3\xA9", {R, R, R, 0xE9}},
        DecodeCase{"LeadAfterLead", "\xC3\xC3\xA9", {R, 0xE9}}),
    [](const testing::TestParamInfo<DecodeCase>& c) { return std::string(c.param.name); });
// clang-format on

struct EncodeCase {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, Encodes) {
  EXPECT_EQ(encode(GetParam().utf16), GetParam().utf8) << GetParam().name;
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Utf16, EncodeTest,
    testing::Values(
        EncodeCase{"Empty", u"", ""},
        EncodeCase{"Ascii", u"call 7", "call 7"},
        EncodeCase{"TwoByte", {0x80, 0x7FF}, "\xC2\x80\xDF\xBF"},
        EncodeCase{"ThreeByte", {0x800, 0x20AC, 0xFFFF}, "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        EncodeCase{"PairLowest", {0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
        EncodeCase{"PairHighest", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        EncodeCase{"ZeroUnitsVanish", {0, u'a', 0, 0, u'b', 0}, "ab"},
        EncodeCase{"LoneHighAtEnd", {u'a', 0xD83D}, "a\xEF\xBF\xBD"},
        EncodeCase{"LoneHighBeforeAscii", {0xD83D, u'x'}, "\xEF\xBF\xBDx"},
        EncodeCase{"HighHighLow", {0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        EncodeCase{"StrayLow", {0xDE00, u'x'}, "\xEF\xBF\xBDx"},
        EncodeCase{"LowThenHigh", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        EncodeCase{"HighZeroLow", {0xD83D, 0, 0xDE00}, "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<EncodeCase>& c) { return std::string(c.param.name); });
// clang-format on

TEST(UtfTest, EveryCodePointRoundTrips) {
  // Starts at 1 because the encoder drops zero units, and skips the surrogate range because those
  // are not scalar values.
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::u16string units;
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      // For example, U+1F600 minus 0x10000 is 0xF600. Its top ten bits 0x3D give 0xD83D, and its
      // low ten bits 0x200 give 0xDE00, matching the FourByteEmoji row.
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    const std::string utf8 = encode(units);
    // One byte below 0x80, two below 0x800, three below 0x10000, and four above.
    const size_t expectedLength = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // ASSERT stops at the first bad code point instead of reporting every later one in a loop over
    // more than a million values.
    ASSERT_EQ(utf8.size(), expectedLength) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(decode(utf8), units) << std::hex << static_cast<uint32_t>(c);
  }
}

// Decoding any bytes yields text that re-encodes without loss, and decoding
// the re-encoding changes nothing: a single decode is already canonical.
TEST(UtfTest, DecodeOutputIsStable) {
  // A fixed seed gives the same 2000 sixteen-byte inputs on every run.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int i = 0; i < 16; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Takes bits 16 to 23 of the generator state as the next byte.
      const auto byte = static_cast<uint8_t>(seed >> 16);
      // Zero units are dropped by the encoder, so leave zero bytes out.
      bytes.push_back(static_cast<char>(byte == 0 ? 1 : byte));
    }
    const std::u16string once = decode(bytes);
    // Invalid input has already become U+FFFD, which re-encodes and decodes unchanged, so a second
    // decode must equal the first.
    ASSERT_EQ(decode(encode(once)), once);
  }
}

// The exact forms: text that converts both ways without loss, or a refusal
// where the lenient forms would replace something.
struct ExactCase {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  bool utf8Valid;   // utf8 converts exactly to utf16
  bool utf16Valid;  // utf16 converts exactly to utf8
  // The number of leading bytes of utf8 that form valid UTF-8; for example, "ok" followed by a
  // cut-off lead byte gives 2.
  size_t validPrefix;
};
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class ExactTest : public testing::TestWithParam<ExactCase> {};

TEST_P(ExactTest, ConvertsExactlyOrRefuses) {
  const ExactCase& c = GetParam();
  // Both outputs start as "stale", so a successful exact conversion must replace the contents
  // rather than append.
  std::u16string units = u"stale";
  EXPECT_EQ(utf8ToUtf16Exact(c.utf8, &units), c.utf8Valid);
  if (c.utf8Valid) {
    EXPECT_EQ(units, c.utf16);
  }
  std::string bytes = "stale";
  EXPECT_EQ(utf16ToUtf8Exact(c.utf16, &bytes), c.utf16Valid);
  // Where both convert, they are the same text.
  if (c.utf16Valid && c.utf8Valid) {
    EXPECT_EQ(bytes, c.utf8);
  }
  EXPECT_EQ(validUtf8Length(c.utf8), c.validPrefix);
}

INSTANTIATE_TEST_SUITE_P(
    Exact, ExactTest,
    testing::Values(
        ExactCase{"Empty", "", u"", true, true, 0},
        ExactCase{"ZeroIsKept", std::string("a\0b", 3), std::u16string(u"a\0b", 3), true, true, 3},
        ExactCase{"Pair", "\xf0\x9f\x98\x80", u"\U0001F600", true, true, 4},
        ExactCase{"LoneHighSurrogate", "a\xed\xa0\x80", u"a\xD800", false, false, 1},
        ExactCase{"LoneLowSurrogateAtEnd", "ab\xed\xb0\x80", u"ab\xDC00", false, false, 2},
        ExactCase{"ReversedPair", "\xed\xb0\x80\xed\xa0\x80", u"\xDC00\xD800", false, false, 0},
        ExactCase{"TruncatedSequence", "ok\xc3", u"ok\xFFFD", false, true, 2},
        ExactCase{"Overlong", "\xc0\xaf", u"\xFFFD\xFFFD", false, true, 0}),
    test::CaseName());

// The appenders keep what the output already held and add the converted text after it.
TEST(UtfTest, AppendsToExistingContent) {
  std::u16string units = u"x";
  appendUtf8AsUtf16("y", &units);
  EXPECT_EQ(units, u"xy");
  std::string bytes = "x";
  appendUtf16AsUtf8(u"y", &bytes);
  EXPECT_EQ(bytes, "xy");
}

}  // namespace
}  // namespace vornix
