/*
 * Checks parseInt32 against atoi-style reading: leading C-locale whitespace, one optional sign,
 * then decimal digits up to the first non-digit, and 0 when no digits follow. A result that
 * overflows 32 bits wraps modulo 2^32 rather than clamping. Expected values are kept as their
 * unsigned 32 bits and the result is cast to uint32_t before comparing, so negative and wrapped
 * results compare exactly. A null pointer reads as 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "CaseName.h"
#include "Numbers.h"

namespace vornix::tool {
namespace {

using test::CaseName;

struct NumberCase {
  const char* name;
  const char* text;
  uint32_t bits;  // the expected value as its 32 bits
};
void PrintTo(const NumberCase& value, std::ostream* os) { *os << value.name; }

class ToolNumbersTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ToolNumbersTest, ReadsLikeAtoiButWrapsModulo32Bits) {
  // For example, "-5" gives -5, whose 32 bits are 0xFFFFFFFB, and "4294967296" is 2^32, which
  // wraps to 0.
  EXPECT_EQ(static_cast<uint32_t>(parseInt32(GetParam().text)), GetParam().bits)
      << "text \"" << GetParam().text << "\"";
}

// The table keeps its rows as they are laid out.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ToolNumbersTest,
    testing::Values(
        NumberCase{"Plain", "42", 42},
        NumberCase{"LeadingSpace", " 42", 42},
        NumberCase{"EveryCLocaleSpace", " \t\n\v\f\r7", 7},
        NumberCase{"Plus", "+7", 7},
        NumberCase{"Minus", "-5", 0xFFFFFFFBu},
        NumberCase{"NoDigits", "abc", 0},
        NumberCase{"Empty", "", 0},
        NumberCase{"SignOnly", "-", 0},
        NumberCase{"TwoSigns", "+-3", 0},
        NumberCase{"SpaceAfterSign", "- 3", 0},
        NumberCase{"TrailingText", "12abc", 12},
        NumberCase{"StopsAtSecondNumber", "1 2", 1},
        NumberCase{"HexIsNotRead", "0x10", 0},
        NumberCase{"LeadingZeros", "000123", 123},
        NumberCase{"MinusZero", "-0", 0},
        NumberCase{"Int32Max", "2147483647", 0x7FFFFFFFu},
        NumberCase{"Int32MaxPlusOne", "2147483648", 0x80000000u},
        NumberCase{"Int32Min", "-2147483648", 0x80000000u},
        NumberCase{"Uint32Max", "4294967295", 0xFFFFFFFFu},
        NumberCase{"MinusOne", "-1", 0xFFFFFFFFu},
        NumberCase{"Uint32MaxPlusOneWrapsToZero", "4294967296", 0},
        NumberCase{"NegativeWraps", "-4294967297", 0xFFFFFFFFu},
        // 10^30 = 2^30 * 5^30 and 5^30 = 1 (mod 4), so 10^30 = 2^30 (mod 2^32).
        NumberCase{"HugeDigitString", "1000000000000000000000000000000", 0x40000000u},
        NumberCase{"VeryLongDigitString", "99999999999999999999999999999999999999999999999999"
                                          "99999999999999999999999999999999999999999999999999",
                   // 10^100 - 1 mod 2^32: 10^100 has its low 100 bits zero.
                   0xFFFFFFFFu}),
    CaseName());
// clang-format on

TEST(ToolNumbersNullTest, NullIsZero) { EXPECT_EQ(parseInt32(nullptr), 0); }

}  // namespace
}  // namespace vornix::tool
