/*
 * Tests Parcel's wire format and rules. It checks exact little-endian layouts padded with zeros to
 * 4-byte words, round trips of mixed values and clean failure on every truncation and malformed
 * string. It also checks the data size cap, write errors that stick until freeData, and the checks
 * setData makes on object offsets and object contents. Descriptor tests check that a parcel owns
 * duplicates of the descriptors written into it, gives them away with releaseDescriptors and takes
 * them back with adoptDescriptors. mixedParcel and mixedReads are shared by several tests, and
 * their orders must match.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "CaseName.h"
#include "Frame.h"
#include "ParcelObjects.h"
#include "TestReference.h"
#include "UniqueFd.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"

namespace vornix {
namespace {

// Copies all of the data, whatever the read position is.
std::vector<uint8_t> bytesOf(const Parcel& parcel) {
  return std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize());
}

// A reference with an empty descriptor, so that layouts stay short.
FlatBinder reference(uint8_t seed) { return testReference(seed, u""); }

// The bytes of reference(seed) before its descriptor: kind, identity, peer.
std::vector<uint8_t> referenceHead(uint8_t seed) {
  // A kind word of 1, then 16 identity bytes of `seed`, then 16 peer bytes of 0x77, which is the
  // peer byte the layout cases expect from reference().
  std::vector<uint8_t> bytes = {1, 0, 0, 0};
  bytes.insert(bytes.end(), 16, seed);
  bytes.insert(bytes.end(), 16, 0x77);
  return bytes;
}

// A descriptor of this process to write into parcels.
UniqueFd openNull() { return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

// Takes `a` by value so that the concatenation leaves both operands unchanged.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using test::CaseName;

// One layout case: its name, the writes to make, and the exact bytes they must leave.
struct LayoutCase {
  const char* name;
  std::function<void(Parcel*)> write;
  std::vector<uint8_t> expected;
};
void PrintTo(const LayoutCase& value, std::ostream* os) { *os << value.name; }

class ParcelLayoutTest : public testing::TestWithParam<LayoutCase> {};

// Only data bytes are compared, so object offsets are left to other tests.
TEST_P(ParcelLayoutTest, EncodesLittleEndianPaddedWithZeros) {
  Parcel parcel;
  GetParam().write(&parcel);
  EXPECT_EQ(bytesOf(parcel), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParcelLayoutTest,
    testing::Values(
        LayoutCase{"Int32", [](Parcel* p) { p->writeInt32(0x01020304); }, {4, 3, 2, 1}},
        LayoutCase{"NegativeInt32", [](Parcel* p) { p->writeInt32(-2); }, {0xfe, 0xff, 0xff, 0xff}},
        LayoutCase{
            "Uint32", [](Parcel* p) { p->writeUint32(0xa0b0c0d0); }, {0xd0, 0xc0, 0xb0, 0xa0}},
        LayoutCase{
            "NullString", [](Parcel* p) { p->writeNullString16(); }, {0xff, 0xff, 0xff, 0xff}},
        // Low word first.
        LayoutCase{"Int64",
                   [](Parcel* p) { p->writeInt64(0x0102030405060708); },
                   {8, 7, 6, 5, 4, 3, 2, 1}},
        LayoutCase{"NegativeInt64",
                   [](Parcel* p) { p->writeInt64(-2); },
                   {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        LayoutCase{"Bools",
                   [](Parcel* p) {
                     // Each bool takes a whole word, so two bools make 8 bytes.
                     p->writeBool(true);
                     p->writeBool(false);
                   },
                   {1, 0, 0, 0, 0, 0, 0, 0}},
        LayoutCase{"EmptyByteArray", [](Parcel* p) { p->writeByteArray({}); }, {0, 0, 0, 0}},
        LayoutCase{"ByteArrayPadded",
                   [](Parcel* p) {
                     // Length word 5, then the 5 bytes, then 3 zero bytes up to the next word, 12
                     // bytes in all.
                     p->writeByteArray({9, 8, 7, 6, 5});
                   },
                   {5, 0, 0, 0, 9, 8, 7, 6, 5, 0, 0, 0}},
        // No length word: the reader knows the size.
        LayoutCase{"FixedBytesPadded",
                   [](Parcel* p) {
                     const uint8_t bytes[] = {9, 8, 7, 6, 5};
                     // Five bytes padded to 8, with no length word before them.
                     p->writeFixedBytes(bytes, sizeof bytes);
                   },
                   {9, 8, 7, 6, 5, 0, 0, 0}},
        // UTF-8 in, the same String16 as from UTF-16; a zero byte is a zero unit.
        LayoutCase{"Utf8String",
                   [](Parcel* p) { p->writeUtf8AsString16(std::string("\xc3\xa9\0", 3)); },
                   {2, 0, 0, 0, 0xe9, 0, 0, 0, 0, 0, 0, 0}},
        // Refused, not replaced: the parcel stays failed.
        LayoutCase{"Utf8NotWellFormed",
                   [](Parcel* p) {
                     // These bytes encode a surrogate code point, which well-formed UTF-8 may not
                     // contain. The expected bytes are empty, so nothing at all is written.
                     EXPECT_EQ(p->writeUtf8AsString16("\xed\xa0\x80"), BAD_VALUE);
                     EXPECT_EQ(p->writeInt32(1), BAD_VALUE);
                   },
                   {}},
        // Terminator alone fills half a word: two bytes of padding.
        LayoutCase{"EmptyString",
                   [](Parcel* p) { p->writeString16(String16()); },
                   {0, 0, 0, 0, 0, 0, 0, 0}},
        // One unit plus terminator fills the word exactly.
        LayoutCase{"OneUnit",
                   [](Parcel* p) { p->writeString16(String16(u"A")); },
                   {1, 0, 0, 0, 'A', 0, 0, 0}},
        LayoutCase{"TwoUnits",
                   [](Parcel* p) { p->writeString16(String16(u"hi")); },
                   {2, 0, 0, 0, 'h', 0, 'i', 0, 0, 0, 0, 0}},
        LayoutCase{"NonAsciiUnit",
                   [](Parcel* p) { p->writeString16(String16(u"\u4e2d")); },
                   {1, 0, 0, 0, 0x2d, 0x4e, 0, 0}},
        LayoutCase{"InterfaceTokenIsString",
                   [](Parcel* p) { p->writeInterfaceToken(String16(u"x")); },
                   {1, 0, 0, 0, 'x', 0, 0, 0}},
        LayoutCase{"NullObject",
                   [](Parcel* p) { ParcelObjects::write(p, FlatBinder()); },
                   {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        LayoutCase{"ReferenceObject",
                   [](Parcel* p) { ParcelObjects::write(p, reference(7)); },
                   referenceHead(7) + std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}},
        LayoutCase{"ReferenceWithDescriptor",
                   [](Parcel* p) { ParcelObjects::write(p, testReference(2, u"I.A")); },
                   referenceHead(2) +
                       std::vector<uint8_t>{3, 0, 0, 0, 'I', 0, '.', 0, 'A', 0, 0, 0}},
        LayoutCase{"FileDescriptorsByTheirIndex",
                   [](Parcel* p) {
                     // `fd` closes when the lambda returns, but the parcel keeps descriptors of
                     // its own. Each write adds a 16-byte object: kind word 2, then the index of
                     // the descriptor within the parcel (0, then 1), then zeros.
                     const UniqueFd fd = openNull();
                     p->writeFileDescriptor(fd.get());
                     p->writeFileDescriptor(fd.get());
                   },
                   {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                    2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
    CaseName());

// A parcel holding one of each kind of value, and the reads that take it
// apart in order, filling a MixedValues.
Parcel mixedParcel() {
  // Each write is paired, in order, with an entry of mixedReads.
  Parcel parcel;
  parcel.writeInterfaceToken(String16(u"vornix.test.IEcho"));
  parcel.writeInt32(std::numeric_limits<int32_t>::min());
  // U+1F600 lies outside the 16-bit range, so it takes two UTF-16 units.
  parcel.writeString16(String16(u"h\u00e9\U0001F600"));
  parcel.writeNullString16();
  parcel.writeString16(String16());
  // The explicit length 3 keeps the inner zero unit, which the literal alone would end at.
  parcel.writeString16(String16(std::u16string(u"a\0b", 3)));
  parcel.writeUint32(0xffffffffu);
  const uint8_t fixed[] = {1, 2, 3, 4, 5, 6};
  // Six bytes padded to 8, so the string after them starts on a word.
  parcel.writeFixedBytes(fixed, sizeof fixed);
  parcel.writeString16(String16(u"abc"));
  return parcel;
}

// Holds what mixedReads reads back. `null` starts as a sentinel, so the check proves
// readNullableString16 cleared it.
struct MixedValues {
  int32_t min = 0;
  String16 nonAscii, empty, innerZero, abc;
  std::optional<String16> null = String16(u"sentinel");
  uint32_t max = 0;
  std::array<uint8_t, 6> fixed{};
};

// Each read returns a status, so EveryTruncationFailsCleanly can stop at the first failure and
// check the position. The enforceInterface lambda turns its bool into OK or BAD_VALUE.
std::vector<std::function<status_t(const Parcel&)>> mixedReads(MixedValues* v) {
  return {
      [](const Parcel& p) {
        return p.enforceInterface(String16(u"vornix.test.IEcho")) ? OK : BAD_VALUE;
      },
      [v](const Parcel& p) { return p.readInt32(&v->min); },
      [v](const Parcel& p) { return p.readString16(&v->nonAscii); },
      [v](const Parcel& p) { return p.readNullableString16(&v->null); },
      [v](const Parcel& p) { return p.readString16(&v->empty); },
      [v](const Parcel& p) { return p.readString16(&v->innerZero); },
      [v](const Parcel& p) { return p.readUint32(&v->max); },
      [v](const Parcel& p) { return p.readFixedBytes(v->fixed.data(), v->fixed.size()); },
      [v](const Parcel& p) { return p.readString16(&v->abc); },
  };
}

void readAndCheckMixed(const Parcel& parcel) {
  MixedValues v;
  // ASSERT_EQ returns from this helper at the first failed read, before any value check.
  for (const auto& read : mixedReads(&v)) ASSERT_EQ(read(parcel), OK);
  EXPECT_EQ(v.min, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(v.nonAscii.view(), u"h\u00e9\U0001F600");
  EXPECT_FALSE(v.null.has_value());
  EXPECT_TRUE(v.empty.empty());
  EXPECT_EQ(v.innerZero.view(), std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(v.max, 0xffffffffu);
  EXPECT_EQ(v.fixed, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(v.abc.view(), u"abc");
  // No bytes left proves the reads used up every byte, padding included.
  EXPECT_EQ(parcel.dataAvail(), 0u);
}

TEST(ParcelTest, RoundTripsEveryKindInOrder) {
  const Parcel parcel = mixedParcel();
  EXPECT_EQ(parcel.dataSize() % 4, 0u);
  readAndCheckMixed(parcel);
  // Reading past the end through the value-returning overload yields 0.
  EXPECT_EQ(parcel.readInt32(), 0);
}

// Without the nullable overload, a null string (length -1) reads as empty and not as an error.
TEST(ParcelTest, NullStringReadsAsEmptyWithPlainRead) {
  Parcel parcel;
  parcel.writeNullString16();
  String16 text(u"old");
  EXPECT_EQ(parcel.readString16(&text), OK);
  EXPECT_TRUE(text.empty());
}

// Each prefix from 0 up to one byte short of the full data must make some read fail. The failing
// read must leave the position where that read began.
TEST(ParcelTest, EveryTruncationFailsCleanly) {
  const Parcel full = mixedParcel();
  MixedValues values;
  const auto reads = mixedReads(&values);
  // Prefix sizes need not be a multiple of 4, which setData accepts.
  for (size_t size = 0; size < full.dataSize(); ++size) {
    SCOPED_TRACE(size);
    Parcel cut;
    ASSERT_EQ(cut.setData(full.data(), size, {}), OK);
    bool failed = false;
    for (const auto& read : reads) {
      const size_t before = cut.dataPosition();
      if (read(cut) != OK) {
        EXPECT_EQ(cut.dataPosition(), before);
        failed = true;
        break;
      }
    }
    EXPECT_TRUE(failed);
  }
}

// A string encoding that no string read may accept, and the status it must give.
struct MalformedStringCase {
  const char* name;
  std::vector<uint8_t> bytes;
  status_t expected;
};
void PrintTo(const MalformedStringCase& value, std::ostream* os) { *os << value.name; }

class MalformedStringTest : public testing::TestWithParam<MalformedStringCase> {};

// A failed read must leave the output string unchanged and the position at 0, and both string
// reads must give the same status.
TEST_P(MalformedStringTest, FailsAndKeepsPosition) {
  Parcel parcel;
  ASSERT_EQ(parcel.setData(GetParam().bytes.data(), GetParam().bytes.size(), {}), OK);
  String16 text(u"old");
  EXPECT_EQ(parcel.readString16(&text), GetParam().expected);
  EXPECT_EQ(text.view(), u"old");
  std::optional<String16> nullable;
  EXPECT_EQ(parcel.readNullableString16(&nullable), GetParam().expected);
  EXPECT_EQ(parcel.dataPosition(), 0u);
  // The value-returning overload gives an empty string on the same failure.
  EXPECT_TRUE(parcel.readString16().empty());
  EXPECT_EQ(parcel.dataPosition(), 0u);
}

// HugeLength claims 0x7fffffff units, so it must fail as too little data. Of the negative lengths
// only -1 means null, so -2 and the most negative value are bad. NoTerminator puts 'b' where the
// zero unit must be. HalfTerminator has a unit of 0x0100 in place of the terminator.
INSTANTIATE_TEST_SUITE_P(
    Strings, MalformedStringTest,
    testing::Values(
        MalformedStringCase{"Empty", {}, NOT_ENOUGH_DATA},
        MalformedStringCase{"PartialLength", {1, 0}, NOT_ENOUGH_DATA},
        MalformedStringCase{"HugeLength", {0xff, 0xff, 0xff, 0x7f, 'a', 0, 0, 0}, NOT_ENOUGH_DATA},
        MalformedStringCase{"LengthBeyondData", {3, 0, 0, 0, 'a', 0, 'b', 0}, NOT_ENOUGH_DATA},
        MalformedStringCase{"MinusTwo", {0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0}, BAD_VALUE},
        MalformedStringCase{"MostNegative", {0, 0, 0, 0x80, 0, 0, 0, 0}, BAD_VALUE},
        MalformedStringCase{"NoTerminator", {1, 0, 0, 0, 'a', 0, 'b', 0}, BAD_VALUE},
        MalformedStringCase{"HalfTerminator", {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 1, 0, 0}, BAD_VALUE}),
    CaseName());

// enforceInterface reads the token, so the position is reset before each retry. A shorter or
// longer name, an empty parcel and a null token all fail.
TEST(ParcelTest, EnforceInterface) {
  Parcel parcel;
  parcel.writeInterfaceToken(String16(u"a.IFoo"));
  EXPECT_TRUE(parcel.enforceInterface(String16(u"a.IFoo")));
  parcel.setDataPosition(0);
  EXPECT_FALSE(parcel.enforceInterface(String16(u"a.IFo")));
  parcel.setDataPosition(0);
  EXPECT_FALSE(parcel.enforceInterface(String16(u"a.IFoo2")));
  EXPECT_FALSE(Parcel().enforceInterface(String16()));
  Parcel null;
  null.writeNullString16();
  EXPECT_FALSE(null.enforceInterface(String16(u"a.IFoo")));
}

TEST(ParcelTest, PositionBeyondEndFails) {
  Parcel parcel;
  parcel.writeInt32(5);
  // A position near SIZE_MAX must not wrap around when a read length is added to it.
  parcel.setDataPosition(std::numeric_limits<size_t>::max() - 1);
  int32_t value = 0;
  EXPECT_EQ(parcel.readInt32(&value), NOT_ENOUGH_DATA);
  String16 text;
  EXPECT_EQ(parcel.readString16(&text), NOT_ENOUGH_DATA);
  EXPECT_EQ(parcel.dataAvail(), 0u);
}

// The loop counts the 4-byte writes that fit, so written * 4 must equal the cap exactly.
TEST(ParcelTest, DataIsCappedAtMaxSize) {
  Parcel parcel;
  size_t written = 0;
  while (parcel.writeInt32(1) == OK) ++written;
  EXPECT_EQ(written * 4, Parcel::kMaxDataSize);
  EXPECT_EQ(parcel.dataSize(), Parcel::kMaxDataSize);
  EXPECT_EQ(parcel.writeNullString16(), TOO_LARGE);
  // A refused object write records no object offset either.
  EXPECT_EQ(ParcelObjects::write(&parcel, FlatBinder()), TOO_LARGE);
  EXPECT_TRUE(parcel.objects().empty());

  Parcel strings;
  // kMaxDataSize / 2 units need 4 + kMaxDataSize + 2 bytes, so the string is refused and nothing
  // is written.
  std::u16string units(Parcel::kMaxDataSize / 2, u'x');
  EXPECT_EQ(strings.writeString16(String16(units)), TOO_LARGE);
  EXPECT_EQ(strings.dataSize(), 0u);
  // Length word plus units plus terminator exactly at the cap fits.
  Parcel full;
  // With n = (kMaxDataSize - 4) / 2 - 1 units, 4 + 2n + 2 = kMaxDataSize bytes.
  units.resize((Parcel::kMaxDataSize - 4) / 2 - 1);
  EXPECT_EQ(full.writeString16(String16(units)), OK);
  EXPECT_EQ(full.dataSize(), Parcel::kMaxDataSize);
  // Reaching the cap exactly records no write error.
  EXPECT_EQ(full.writeError(), OK);

  // Received data one byte over the cap is refused, and the parcel is left empty.
  std::vector<uint8_t> big(Parcel::kMaxDataSize + 1);
  Parcel received;
  EXPECT_EQ(received.setData(big.data(), big.size(), {}), TOO_LARGE);
  EXPECT_EQ(received.dataSize(), 0u);
}

// A request goes out as written or not at all: once a write failed, the
// parcel refuses every later one, and only a fresh start clears that.
TEST(ParcelTest, AFailedWriteStaysFailed) {
  // One way to fail a write, and the status that must then stick.
  struct Case {
    const char* name;
    std::function<status_t(Parcel&)> fail;
    status_t status;
  };
  // The invalid reference has kind kReference but the default value of every other field.
  const std::vector<Case> cases = {
      {"a string past the cap",
       [](Parcel& p) {
         return p.writeString16(String16(std::u16string(Parcel::kMaxDataSize / 2, u'x')));
       },
       TOO_LARGE},
      {"an invalid reference",
       [](Parcel& p) {
         FlatBinder flat;
         flat.kind = FlatBinder::Kind::kReference;
         return ParcelObjects::write(&p, flat);
       },
       BAD_VALUE},
      {"a local object of a context that offers none",
       [](Parcel& p) { return p.writeStrongBinder(sp<LocalBinder>::make(String16("x.I"))); },
       INVALID_OPERATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parcel parcel;
    // One good word first, so a data size of 4 later shows that data written before the failure is
    // kept.
    ASSERT_EQ(parcel.writeInt32(7), OK);
    EXPECT_EQ(c.fail(parcel), c.status);
    EXPECT_EQ(parcel.writeError(), c.status);
    EXPECT_EQ(parcel.writeInt32(8), c.status);
    EXPECT_EQ(parcel.writeString16(String16("later")), c.status);
    EXPECT_EQ(parcel.writeStrongBinder(nullptr), c.status);
    EXPECT_EQ(parcel.dataSize(), 4u) << "nothing after the failure was written";
    // A copy inherits the failure.
    Parcel copy = parcel;
    EXPECT_EQ(copy.writeError(), c.status);
    std::vector<uint8_t> frame;
    // Neither frame builder accepts a failed parcel, and the empty frame shows neither appended
    // any bytes.
    EXPECT_EQ(appendTransaction(Transaction{testIdentity(1), 1, 0, parcel}, &frame), c.status);
    EXPECT_EQ(appendReply(OK, parcel, &frame), c.status);
    EXPECT_TRUE(frame.empty());
    // Only freeData clears the stuck error.
    parcel.freeData();
    EXPECT_EQ(parcel.writeError(), OK);
    EXPECT_EQ(parcel.writeInt32(9), OK);
  }
}

// Five received bytes are followed by three zero bytes, so the next int32 starts at 8.
TEST(ParcelTest, WritesAfterUnalignedDataStartOnAWord) {
  const uint8_t bytes[] = {9, 8, 7, 6, 5};
  Parcel parcel;
  ASSERT_EQ(parcel.setData(bytes, sizeof bytes, {}), OK);
  parcel.writeInt32(1);
  EXPECT_EQ(bytesOf(parcel), (std::vector<uint8_t>{9, 8, 7, 6, 5, 0, 0, 0, 1, 0, 0, 0}));
}

// The copy is made after a read, and its bytes and its independent read from 0 must both match the
// original.
TEST(ParcelTest, CopiesAreIndependent) {
  Parcel original = mixedParcel();
  original.readInt32();
  Parcel copy = original;
  EXPECT_EQ(bytesOf(copy), bytesOf(original));
  copy.setDataPosition(0);
  readAndCheckMixed(copy);
  // Writing to the copy must not grow the original.
  copy.writeInt32(3);
  EXPECT_NE(copy.dataSize(), original.dataSize());
}

TEST(ParcelTest, SetDataFromItselfAndFreeData) {
  Parcel parcel = mixedParcel();
  ParcelObjects::write(&parcel, reference(2));
  const std::vector<uint8_t> before = bytesOf(parcel);
  // The source pointers alias the parcel's own storage, so setData must keep the bytes and the one
  // object offset intact.
  ASSERT_EQ(parcel.setData(parcel.data(), parcel.dataSize(), parcel.objects()), OK);
  EXPECT_EQ(bytesOf(parcel), before);
  EXPECT_EQ(parcel.objects().size(), 1u);
  // freeData resets data, objects and position together.
  parcel.freeData();
  EXPECT_EQ(parcel.dataSize(), 0u);
  EXPECT_TRUE(parcel.objects().empty());
  EXPECT_EQ(parcel.dataPosition(), 0u);
}

// The offsets are 4, then 4 + 44 = 48, then 48 + 16 = 64 for the reference after the 16-byte null
// object. A descriptor of exactly kMaxDescriptorUnits units is accepted.
TEST(ParcelObjectsTest, RoundTripsAndAdvances) {
  Parcel parcel;
  parcel.writeInt32(1);
  ASSERT_EQ(ParcelObjects::write(&parcel, reference(42)), OK);
  ASSERT_EQ(ParcelObjects::write(&parcel, FlatBinder()), OK);
  const std::u16string longest(kMaxDescriptorUnits, u'd');
  ASSERT_EQ(ParcelObjects::write(&parcel, testReference(0xff, longest, 0x11)), OK);
  parcel.writeInt32(2);
  // The first reference: 36 bytes of fields, 8 of descriptor.
  EXPECT_EQ(parcel.objects(), (std::vector<uint32_t>{4, 4 + 44, 4 + 44 + 16}));

  Parcel received;
  // Passing the offsets makes setData check each object before the reads.
  ASSERT_EQ(received.setData(parcel.data(), parcel.dataSize(), parcel.objects()), OK);
  EXPECT_EQ(received.readInt32(), 1);
  FlatBinder flat;
  ASSERT_EQ(ParcelObjects::read(received, &flat), OK);
  EXPECT_EQ(flat.kind, FlatBinder::Kind::kReference);
  EXPECT_EQ(flat, reference(42));
  ASSERT_EQ(ParcelObjects::read(received, &flat), OK);
  EXPECT_EQ(flat.kind, FlatBinder::Kind::kNull);
  ASSERT_EQ(ParcelObjects::read(received, &flat), OK);
  EXPECT_EQ(flat, testReference(0xff, longest, 0x11));
  EXPECT_EQ(received.readInt32(), 2);
}

// An int32 at 0, a 44-byte reference at 4 and an int32 at 48.
TEST(ParcelObjectsTest, ObjectsAndPlainValuesDoNotMix) {
  Parcel parcel;
  parcel.writeInt32(1);
  ParcelObjects::write(&parcel, reference(5));
  parcel.writeInt32(2);
  FlatBinder flat;
  // No object starts at 0, inside the object or after it.
  for (size_t at : {size_t{0}, size_t{8}, size_t{48}}) {
    parcel.setDataPosition(at);
    // An object read at an offset that is not in the parcel's object list fails without moving.
    EXPECT_EQ(ParcelObjects::read(parcel, &flat), BAD_TYPE);
    EXPECT_EQ(parcel.dataPosition(), at);
  }
  // Plain reads that would cover any byte of the object.
  for (size_t at : {size_t{2}, size_t{4}, size_t{8}, size_t{44}}) {
    SCOPED_TRACE(at);
    parcel.setDataPosition(at);
    int32_t value = 0;
    EXPECT_EQ(parcel.readInt32(&value), BAD_TYPE);
    String16 text;
    // Only failure is required here, since which status the string read gives depends on the bytes
    // at that position.
    EXPECT_NE(parcel.readString16(&text), OK);
    uint8_t bytes[2] = {7, 7};
    EXPECT_EQ(parcel.readFixedBytes(bytes, sizeof bytes), BAD_TYPE);
    // A refused fixed read must not have copied any bytes.
    EXPECT_EQ(bytes[0], 7);
    EXPECT_EQ(parcel.dataPosition(), at);
  }
  parcel.setDataPosition(48);
  // A plain value after the object still reads normally.
  EXPECT_EQ(parcel.readInt32(), 2);
}

// An object that ParcelObjects::write must refuse.
struct BadObjectCase {
  const char* name;
  FlatBinder flat;
};
void PrintTo(const BadObjectCase& value, std::ostream* os) { *os << value.name; }

class BadObjectWriteTest : public testing::TestWithParam<BadObjectCase> {};

// A refused object adds neither bytes nor an offset.
TEST_P(BadObjectWriteTest, IsRejectedAndLeavesParcelUnchanged) {
  Parcel parcel;
  parcel.writeInt32(1);
  EXPECT_EQ(ParcelObjects::write(&parcel, GetParam().flat), BAD_VALUE);
  EXPECT_EQ(parcel.dataSize(), 4u);
  EXPECT_TRUE(parcel.objects().empty());
}

// A null object that carries something, or a reference that lacks something.
FlatBinder alter(FlatBinder flat, const std::function<void(FlatBinder&)>& change) {
  // `flat` is a copy, so the change never touches the caller's object.
  change(flat);
  return flat;
}

// Null objects must carry no identity or peer. A reference needs a nonzero identity and a peer
// other than Peer::manager(), and its descriptor may be at most kMaxDescriptorUnits units.
INSTANTIATE_TEST_SUITE_P(
    Objects, BadObjectWriteTest,
    testing::Values(
        BadObjectCase{"NullWithId", alter({}, [](FlatBinder& f) { f.identity.bytes[3] = 1; })},
        BadObjectCase{"NullWithPeer", alter({}, [](FlatBinder& f) { f.peer.id[0] = 1; })},
        BadObjectCase{"ReferenceWithZeroIdentity", reference(0)},
        BadObjectCase{"ReferenceToTheManagersPeer",
                      alter(reference(1), [](FlatBinder& f) { f.peer = Peer::manager(); })},
        BadObjectCase{"DescriptorTooLong",
                      testReference(1, std::u16string(kMaxDescriptorUnits + 1, u'd'))}),
    CaseName());

// The data: int32 1 at 0, a reference at 4 (kind, identity at 8, peer at 24,
// descriptor length at 40, its zero unit at 44; 44 bytes in all), int32 2 at
// 48. `patch` corrupts it.
struct BadDataCase {
  // One corruption of the data or of the offsets that setData must reject.
  const char* name;
  std::function<void(std::vector<uint8_t>*)> patch;
  // The object offsets handed to setData with the bytes.
  std::vector<uint32_t> objects;
};
void PrintTo(const BadDataCase& value, std::ostream* os) { *os << value.name; }

class SetDataRejectTest : public testing::TestWithParam<BadDataCase> {};

// The parcel starts with other data and a read position of 4, so a rejected setData must clear
// those too, not just refuse.
TEST_P(SetDataRejectTest, LeavesParcelEmpty) {
  Parcel source;
  source.writeInt32(1);
  ParcelObjects::write(&source, reference(5));
  source.writeInt32(2);
  ASSERT_EQ(source.objects(), (std::vector<uint32_t>{4}));
  std::vector<uint8_t> bytes = bytesOf(source);
  // A null patch keeps the bytes intact, so only the offsets are wrong.
  if (GetParam().patch) GetParam().patch(&bytes);

  Parcel parcel = mixedParcel();
  parcel.readInt32();
  EXPECT_EQ(parcel.setData(bytes.data(), bytes.size(), GetParam().objects), BAD_VALUE);
  EXPECT_EQ(parcel.dataSize(), 0u);
  EXPECT_TRUE(parcel.objects().empty());
  EXPECT_EQ(parcel.dataPosition(), 0u);
}

void setByte(std::vector<uint8_t>* bytes, size_t at, uint8_t value) { (*bytes)[at] = value; }

// The data is 52 bytes. NotAnObject points at the int32, 5 is unaligned, and 52 is the end of the
// data. 0xfffffffc must not wrap. The offsets must rise strictly. A kind byte of 3 is unknown, and
// kind 0 over a reference's identity is a null object that carries an id. ZeroIdentity clears the
// identity bytes, TheManagersPeer clears the peer bytes, DescriptorPastEnd claims 5 units, and
// Unterminated replaces the zero unit at 44. Truncated ends at 20, inside the object.
INSTANTIATE_TEST_SUITE_P(
    Offsets, SetDataRejectTest,
    testing::Values(
        BadDataCase{"NotAnObject", nullptr, {0}}, BadDataCase{"Unaligned", nullptr, {5}},
        BadDataCase{"PastEnd", nullptr, {52}}, BadDataCase{"HugeOffset", nullptr, {0xfffffffcu}},
        BadDataCase{"Duplicate", nullptr, {4, 4}}, BadDataCase{"Descending", nullptr, {48, 4}},
        BadDataCase{"TooMany", nullptr, {4, 4, 4, 4}},
        BadDataCase{"UnknownKind", [](std::vector<uint8_t>* b) { setByte(b, 4, 3); }, {4}},
        BadDataCase{"NullWithId", [](std::vector<uint8_t>* b) { setByte(b, 4, 0); }, {4}},
        BadDataCase{"DescriptorObjectWithMore",
                    [](std::vector<uint8_t>* b) {
                      // Kind 2 is a descriptor object. Clearing its index word leaves identity
                      // bytes after it that such an object must not carry.
                      setByte(b, 4, 2);
                      std::fill_n(b->begin() + 8, 4, uint8_t{0});
                    },
                    {4}},
        BadDataCase{"ZeroIdentity",
                    [](std::vector<uint8_t>* b) { std::fill_n(b->begin() + 8, 16, uint8_t{0}); },
                    {4}},
        BadDataCase{"TheManagersPeer",
                    [](std::vector<uint8_t>* b) { std::fill_n(b->begin() + 24, 16, uint8_t{0}); },
                    {4}},
        BadDataCase{"DescriptorTooLong",
                    [](std::vector<uint8_t>* b) {
                      // The length word becomes 0x0401 units, which the case expects to exceed
                      // kMaxDescriptorUnits.
                      setByte(b, 40, 0x01);
                      setByte(b, 41, 0x04);
                    },
                    {4}},
        BadDataCase{"DescriptorPastEnd", [](std::vector<uint8_t>* b) { setByte(b, 40, 5); }, {4}},
        BadDataCase{
            "DescriptorUnterminated", [](std::vector<uint8_t>* b) { setByte(b, 44, 'x'); }, {4}},
        BadDataCase{"Truncated", [](std::vector<uint8_t>* b) { b->resize(20); }, {4}}),
    CaseName());

TEST(ParcelTest, SetDataAcceptsAdjacentObjects) {
  Parcel source;
  ParcelObjects::write(&source, FlatBinder());
  ParcelObjects::write(&source, reference(1));
  Parcel parcel;
  EXPECT_EQ(parcel.setData(source.data(), source.dataSize(), source.objects()), OK);
  // A 16-byte null object at 0 followed directly by a reference at 16 is accepted.
  EXPECT_EQ(parcel.objects(), (std::vector<uint32_t>{0, 16}));
  // Overlap: the second offset inside the first object.
  EXPECT_EQ(parcel.setData(source.data(), source.dataSize(), {0, 12}), BAD_VALUE);
}

// F_GETFD fails on a descriptor that is not open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// A parcel owns the descriptors written into it: duplicates, above the
// standard ones, closed with the parcel; a copy owns duplicates of its own.
TEST(ParcelDescriptorTest, AreOwnedDuplicatedAndClosed) {
  UniqueFd original = openNull();
  ASSERT_TRUE(original);
  int held = -1, copied = -1;
  {
    Parcel parcel;
    ASSERT_EQ(parcel.writeFileDescriptor(original.get()), OK);
    // Closing the caller's descriptor shows that the parcel holds a duplicate of its own.
    original.reset();
    ASSERT_EQ(parcel.readFileDescriptor(&held), OK);
    EXPECT_GT(held, 2);
    EXPECT_TRUE(isOpen(held)) << "the parcel's own, not the caller's";
    {
      Parcel copy = parcel;
      copy.setDataPosition(0);
      ASSERT_EQ(copy.readFileDescriptor(&copied), OK);
      // The copy holds its own duplicate, closed when the copy goes out of scope.
      EXPECT_NE(copied, held);
    }
    EXPECT_FALSE(isOpen(copied)) << "closed with the copy";
    EXPECT_TRUE(isOpen(held));
    parcel.setDataPosition(0);
    sp<IBinder> binder;
    EXPECT_EQ(parcel.readStrongBinder(&binder), BAD_TYPE) << "a descriptor is no binder";
    // Releasing hands the parcel's descriptors to the caller, so reading them gives NO_INIT until
    // they are adopted back.
    std::vector<UniqueFd> taken = ParcelObjects::releaseDescriptors(parcel);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].get(), held);
    int none = -1;
    EXPECT_EQ(parcel.readFileDescriptor(&none), NO_INIT) << "given away";
    ASSERT_EQ(ParcelObjects::adoptDescriptors(parcel, std::move(taken)), OK) << "handed back";
    parcel.setDataPosition(0);
    EXPECT_EQ(parcel.readFileDescriptor(&none), OK);
    EXPECT_EQ(none, held);
    std::vector<UniqueFd> more;
    more.push_back(openNull());
    // Adoption is accepted only while the parcel holds none of its descriptors.
    EXPECT_EQ(ParcelObjects::adoptDescriptors(parcel, std::move(more)), BAD_VALUE)
        << "a parcel that holds its descriptors takes no more";
  }
  EXPECT_FALSE(isOpen(held)) << "closed with the parcel";

  Parcel bad;
  // -1 is refused, and like any failed write it blocks later writes.
  EXPECT_EQ(bad.writeFileDescriptor(-1), BAD_VALUE);
  EXPECT_EQ(bad.writeInt32(1), BAD_VALUE) << "a failed write sticks";
  Parcel full;
  const UniqueFd fd = openNull();
  // Up to kMaxFileDescriptors writes succeed, and one more is refused with TOO_LARGE.
  for (size_t i = 0; i < Parcel::kMaxFileDescriptors; ++i) {
    ASSERT_EQ(full.writeFileDescriptor(fd.get()), OK);
  }
  EXPECT_EQ(full.writeFileDescriptor(fd.get()), TOO_LARGE);
}

// Received data names its descriptors by index, in order; the connection
// that carried them hands over exactly as many.
TEST(ParcelDescriptorTest, ReceivedOnesAreNumberedAndHandedOver) {
  // A 16-byte descriptor object: kind word 2, then `index`, then zeros.
  const auto descriptorObject = [](uint8_t index) {
    return std::vector<uint8_t>{2, 0, 0, 0, index, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    status_t set;
  };
  // Indices must be 0, 1, ... in the order the objects appear.
  const Case cases[] = {
      {"in order", descriptorObject(0) + descriptorObject(1), OK},
      {"out of order", descriptorObject(1) + descriptorObject(0), BAD_VALUE},
      {"named twice", descriptorObject(0) + descriptorObject(0), BAD_VALUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parcel parcel;
    // The objects sit at 0 and 16.
    ASSERT_EQ(parcel.setData(c.bytes.data(), c.bytes.size(), {0, 16}), c.set);
    if (c.set != OK) continue;
    int fd = -1;
    // Received data only names descriptors, so reading one fails until they are handed over.
    EXPECT_EQ(parcel.readFileDescriptor(&fd), NO_INIT) << "not handed over yet";
    std::vector<UniqueFd> one;
    one.push_back(openNull());
    // One descriptor for two indices is refused, because the count must match exactly.
    EXPECT_EQ(ParcelObjects::adoptDescriptors(parcel, std::move(one)), BAD_VALUE);
    std::vector<UniqueFd> two;
    two.push_back(openNull());
    two.push_back(openNull());
    const int second = two[1].get();
    ASSERT_EQ(ParcelObjects::adoptDescriptors(parcel, std::move(two)), OK);
    // The object at 16 carries index 1, so it reads the second adopted descriptor.
    parcel.setDataPosition(16);
    ASSERT_EQ(parcel.readFileDescriptor(&fd), OK);
    EXPECT_EQ(fd, second);
  }
}

}  // namespace
}  // namespace vornix
