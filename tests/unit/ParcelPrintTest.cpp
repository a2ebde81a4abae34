/*
 * Checks the exact text that Parcel::print produces: a header with byte and object counts, hex
 * rows of up to four 32-bit words with a character column, then one line per object. Each case
 * builds a parcel, prints it through a small-buffered TextOutput into a MemoryFile and compares
 * all of the text. Further tests check that offsets widen from four to five hex digits on every
 * row at once, and that printing leaves the read position alone and gives the same text for a copy
 * and for a parcel rebuilt with setData.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "MemoryFile.h"
#include "ParcelObjects.h"
#include "TestReference.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"
#include "vornix/TextOutput.h"

namespace vornix {
namespace {

// Prints into an in-memory file and returns what arrived there.
std::string printed(const Parcel& parcel) {
  // Declared before `out`, so the file is still open while the TextOutput writes to it and is
  // destroyed after it.
  MemoryFile file;
  // A small buffer makes the text cross several flushes.
  TextOutput out(file.fd(), 64, nullptr);
  parcel.print(out);
  // Text still buffered in `out` is not in the file yet, so the flush must come before
  // file.text(), and it must succeed.
  EXPECT_TRUE(out.flush());
  return file.text();
}

// The References case expects `seed` repeated over the 16 identity bytes and `peer` repeated over
// the 16 peer bytes.
FlatBinder reference(uint8_t seed, uint8_t peer) { return testReference(seed, u"", peer); }

// Raw bytes with no object offsets, so a parcel can hold sizes that are not a multiple of 4, which
// the padded writers never produce.
Parcel received(std::vector<uint8_t> bytes) {
  Parcel parcel;
  EXPECT_EQ(parcel.setData(bytes.data(), bytes.size(), {}), OK);
  return parcel;
}

// One printing case: its test name, a builder for the parcel, and the whole expected text.
struct PrintCase {
  const char* name;
  std::function<Parcel()> make;
  const char* expected;
};
// Lets gtest show a failing case by its name rather than by the struct's bytes.
void PrintTo(const PrintCase& value, std::ostream* os) { *os << value.name; }

class ParcelPrintExactTest : public testing::TestWithParam<PrintCase> {};

TEST_P(ParcelPrintExactTest, PrintsExactText) {
  const Parcel parcel = GetParam().make();
  EXPECT_EQ(printed(parcel), GetParam().expected);
}

// Words print as little-endian values, so bytes 'A','B','C','D' show as 44434241 while the
// character column keeps memory order. In PartialWord the last two bytes fill the low end of the
// word and the missing high bytes show as dots. In Descriptors both writes pass STDIN_FILENO, but
// the object lines show 0 and 1, the index word stored in each 16-byte object. In References each
// reference takes 44 bytes, so the second one starts at 0x002c.
INSTANTIATE_TEST_SUITE_P(
    Parcels, ParcelPrintExactTest,
    testing::Values(PrintCase{"Empty", [] { return Parcel(); }, "Parcel(0 bytes, 0 objects)"},
                    PrintCase{"Ints",
                              [] {
                                Parcel p;
                                p.writeInt32(2);
                                p.writeInt32(-1);
                                return p;
                              },
                              "Parcel(8 bytes, 0 objects)\n"
                              "  0x0000: 00000002 ffffffff                    '........'"},
                    PrintCase{"String",
                              [] {
                                Parcel p;
                                p.writeInt32(2);
                                p.writeString16(String16(u"hi"));
                                return p;
                              },
                              "Parcel(16 bytes, 0 objects)\n"
                              "  0x0000: 00000002 00000002 00690068 00000000  '........h.i.....'"},
                    PrintCase{"PartialWord",
                              [] {
                                return received({'A', 'B', 'C', 'D', 0x12, 0xab});
                              },
                              "Parcel(6 bytes, 0 objects)\n"
                              "  0x0000: 44434241 ....ab12                    'ABCD..'"},
                    PrintCase{"OneByte", [] { return received({'z'}); },
                              "Parcel(1 byte, 0 objects)\n"
                              "  0x0000: ......7a                             'z'"},
                    PrintCase{"SecondRow",
                              [] {
                                return received({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                                 'k', 'l', 'm', 'n', 'o', 'p', 0x7f});
                              },
                              "Parcel(17 bytes, 0 objects)\n"
                              "  0x0000: 64636261 68676665 6c6b6a69 706f6e6d  'abcdefghijklmnop'\n"
                              "  0x0010: ......7f                             '.'"},
                    PrintCase{"NullBinder",
                              [] {
                                Parcel p;
                                p.writeInt32(7);
                                ParcelObjects::write(&p, FlatBinder());
                                return p;
                              },
                              "Parcel(20 bytes, 1 object)\n"
                              "  0x0000: 00000007 00000000 00000000 00000000  '................'\n"
                              "  0x0010: 00000000                             '....'\n"
                              "  object at 0x0004: null binder"},
                    PrintCase{"References",
                              [] {
                                Parcel p;
                                ParcelObjects::write(&p, reference(3, 0x12));
                                ParcelObjects::write(&p, reference(0xff, 0xab));
                                return p;
                              },
                              "Parcel(88 bytes, 2 objects)\n"
                              "  0x0000: 00000001 03030303 03030303 03030303  '................'\n"
                              "  0x0010: 03030303 12121212 12121212 12121212  '................'\n"
                              "  0x0020: 12121212 00000000 00000000 00000001  '................'\n"
                              "  0x0030: ffffffff ffffffff ffffffff ffffffff  '................'\n"
                              "  0x0040: abababab abababab abababab abababab  '................'\n"
                              "  0x0050: 00000000 00000000                    '........'\n"
                              "  object at 0x0000: binder 03030303030303030303030303030303 of peer "
                              "12121212121212121212121212121212\n"
                              "  object at 0x002c: binder ffffffffffffffffffffffffffffffff of peer "
                              "abababababababababababababababab"},
                    PrintCase{"Descriptors",
                              [] {
                                Parcel p;
                                p.writeFileDescriptor(STDIN_FILENO);
                                p.writeFileDescriptor(STDIN_FILENO);
                                return p;
                              },
                              "Parcel(32 bytes, 2 objects)\n"
                              "  0x0000: 00000002 00000000 00000000 00000000  '................'\n"
                              "  0x0010: 00000002 00000001 00000000 00000000  '................'\n"
                              "  object at 0x0000: file descriptor 0\n"
                              "  object at 0x0010: file descriptor 1"}),
    [](const testing::TestParamInfo<PrintCase>& param) { return std::string(param.param.name); });

// 0x10000 bytes end with a row at 0xfff0, so four digits are enough. 0x10004 bytes need a row at
// 0x10000, and then the first row is printed as 0x00000 as well.
TEST(ParcelPrintWidthTest, OffsetsWidenPastFourDigitsTogether) {
  struct WidthCase {
    size_t words;
    const char* firstRow;
    const char* lastRowStart;
  };
  const WidthCase cases[] = {
      {0x10000 / 4, "\n  0x0000: 00000000", "\n  0xfff0: 00000000 00000000"},
      {0x10004 / 4, "\n  0x00000: 00000000", "\n  0x10000: 00000000   "},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.words);
    Parcel parcel;
    for (size_t i = 0; i < c.words; ++i) parcel.writeInt32(0);
    const std::string text = printed(parcel);
    EXPECT_NE(text.find(c.firstRow), std::string::npos);
    // The expected texts have no trailing newline and these parcels hold no objects, so the last
    // newline starts the last hex row.
    const size_t lastRow = text.rfind('\n');
    EXPECT_EQ(text.compare(lastRow, std::string(c.lastRowStart).size(), c.lastRowStart), 0);
  }
}

// The parcel holds a non-ASCII string and an object, and has been read up to 4, so both the object
// line and the position are exercised.
TEST(ParcelPrintTest, IsDeterministicAndLeavesPositionAlone) {
  Parcel parcel;
  parcel.writeString16(String16(u"\u00e9t\u00e9"));
  ParcelObjects::write(&parcel, reference(9, 0x77));
  parcel.readInt32();
  const std::string first = printed(parcel);
  // Printing must not move the read position left at 4 by readInt32.
  EXPECT_EQ(parcel.dataPosition(), 4u);
  EXPECT_EQ(printed(parcel), first);
  const Parcel copy = parcel;
  EXPECT_EQ(printed(copy), first);
  Parcel rebuilt;
  // The rebuilt parcel gets the same bytes and object offsets, so it must print the same object
  // line.
  ASSERT_EQ(rebuilt.setData(parcel.data(), parcel.dataSize(), parcel.objects()), OK);
  EXPECT_EQ(printed(rebuilt), first);
}

}  // namespace
}  // namespace vornix
