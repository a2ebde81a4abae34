/*
 * Tests the frame codec: appendTransaction and appendReply write a 12-byte header (magic, kind,
 * payload size), then the kind's fixed fields, the parcel data and the object offsets. decodeFrame
 * and payloadSize read frames back and give a verdict: complete, need more, malformed or too
 * large. The helpers build sample parcels, patch raw bytes in place and decode into throwaway
 * outputs. Two parameterized suites round-trip each frame kind and corrupt single fields of one
 * known transaction, checking that each fault is reported as soon as enough bytes exist to see it.
 * Other tests cover partial input, size limits on both the encoding and decoding side, and how the
 * output buffer grows when many replies are appended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Frame.h"
#include "ParcelObjects.h"
#include "TestReference.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"

namespace vornix {
namespace {

// Copies only the data bytes, so two parcels compare with ==; their object lists are compared
// separately.
std::vector<uint8_t> bytesOf(const Parcel& parcel) {
  return std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize());
}

// Overwrites four existing bytes little-endian and never resizes, so at + 4 must not exceed the
// size; 0x12345678 becomes 78 56 34 12.
void setLe32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// int32, string, a reference and a null object: exercises data and offsets.
Parcel sampleParcel() {
  Parcel parcel;
  parcel.writeInt32(-5);
  parcel.writeString16(String16(u"echo"));
  ParcelObjects::write(&parcel, testReference(12));
  ParcelObjects::write(&parcel, FlatBinder());
  return parcel;
}

// Five bytes, not a multiple of four, with an empty object list, to check that encoding pads.
Parcel unalignedParcel() {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  Parcel parcel;
  parcel.setData(bytes, sizeof bytes, {});
  return parcel;
}

// Uses EXPECT because ASSERT cannot return from a non-void function; identity 7 and flags 0 are
// what HeaderLayout expects.
std::vector<uint8_t> transaction(const Parcel& parcel) {
  std::vector<uint8_t> out;
  EXPECT_EQ(appendTransaction(Transaction{testIdentity(7), 0x5F4E5446, 0, parcel}, &out), OK);
  return out;
}

// The scratch outputs let callers that want only the verdict leave out frame and consumed.
DecodeResult decode(const std::vector<uint8_t>& bytes, Frame* frame = nullptr,
                    size_t* consumed = nullptr) {
  Frame scratch;
  size_t used = 0;
  return decodeFrame(bytes.data(), bytes.size(), frame ? frame : &scratch,
                     consumed ? consumed : &used);
}

// Payload 36 is the 32 bytes of transaction fields plus 4 data bytes; with no objects no offsets
// follow, and the code's bytes appear reversed because fields are little-endian.
TEST(FrameTest, HeaderLayout) {
  Parcel parcel;
  parcel.writeInt32(1);
  const std::vector<uint8_t> bytes = transaction(parcel);
  const std::vector<uint8_t> expected = {
      'V',  'X',  'F',  '1',  1, 0, 0, 0, 36, 0, 0, 0,  // magic, kind, payload size
      7,    0,    0,    0,    0, 0, 0, 0, 0,  0, 0, 0,  // target identity ...
      0,    0,    0,    0,                              // ... 16 bytes
      0x46, 0x54, 0x4e, 0x5f, 0, 0, 0, 0,               // code, flags
      4,    0,    0,    0,    0, 0, 0, 0,               // data size, object count
      1,    0,    0,    0};
  EXPECT_EQ(bytes, expected);
}

// kind picks the encoder; status is only passed to appendReply.
struct RoundTripCase {
  const char* name;
  FrameKind kind;
  status_t status;
  std::function<Parcel()> make;
};
void PrintTo(const RoundTripCase& value, std::ostream* os) { *os << value.name; }

class FrameRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(FrameRoundTripTest, DecodesWhatWasEncoded) {
  const Parcel parcel = GetParam().make();
  std::vector<uint8_t> bytes;
  if (GetParam().kind == FrameKind::kTransaction) {
    ASSERT_EQ(appendTransaction(Transaction{testIdentity(0xfe), 42, 0x80000001u, parcel}, &bytes),
              OK);
  } else {
    ASSERT_EQ(appendReply(GetParam().status, parcel, &bytes), OK);
  }
  // Even the five-byte parcel gives a whole number of words, so the encoder pads its data.
  EXPECT_EQ(bytes.size() % 4, 0u);
  // A second frame right behind must not be taken into the first.
  const size_t firstSize = bytes.size();
  // Appends a complete empty reply to the same buffer, so the decoder must stop at the first
  // frame's own length.
  ASSERT_EQ(appendReply(OK, Parcel(), &bytes), OK);

  Frame frame;
  size_t consumed = 0;
  ASSERT_EQ(decode(bytes, &frame, &consumed), DecodeResult::kComplete);
  EXPECT_EQ(consumed, firstSize);
  EXPECT_EQ(frame.kind, GetParam().kind);
  if (GetParam().kind == FrameKind::kTransaction) {
    EXPECT_EQ(frame.target, testIdentity(0xfe));
    EXPECT_EQ(frame.code, 42u);
    EXPECT_EQ(frame.flags, 0x80000001u);
    EXPECT_EQ(frame.status, OK);
  } else {
    EXPECT_EQ(frame.status, GetParam().status);
    // A reply has no target field, so decoding leaves the identity zero.
    EXPECT_TRUE(frame.target.isZero());
  }
  EXPECT_EQ(bytesOf(frame.parcel), bytesOf(parcel));
  EXPECT_EQ(frame.parcel.objects(), parcel.objects());
  // The decoded parcel is positioned to be read from its start.
  EXPECT_EQ(frame.parcel.dataPosition(), 0u);

  Frame second;
  ASSERT_EQ(decodeFrame(bytes.data() + consumed, bytes.size() - consumed, &second, &consumed),
            DecodeResult::kComplete);
  EXPECT_EQ(second.kind, FrameKind::kReply);
  EXPECT_EQ(second.parcel.dataSize(), 0u);
}

// The generator turns each case name into a test name, so names must be unique and contain only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRoundTripTest,
    testing::Values(
        RoundTripCase{"EmptyTransaction", FrameKind::kTransaction, OK, [] { return Parcel(); }},
        RoundTripCase{"Transaction", FrameKind::kTransaction, OK, sampleParcel},
        RoundTripCase{"UnalignedTransaction", FrameKind::kTransaction, OK, unalignedParcel},
        RoundTripCase{"EmptyReply", FrameKind::kReply, OK, [] { return Parcel(); }},
        RoundTripCase{"DeadObjectReply", FrameKind::kReply, DEAD_OBJECT, sampleParcel},
        RoundTripCase{"LowestStatusReply", FrameKind::kReply, UNKNOWN_ERROR, unalignedParcel}),
    [](const testing::TestParamInfo<RoundTripCase>& param) {
      return std::string(param.param.name);
    });

// Each strict prefix of a complete frame, the empty one included, needs more; the sentinels 99 and
// 123 show that kNeedMore writes neither the frame nor consumed.
TEST(FrameTest, EveryPrefixNeedsMore) {
  std::vector<uint8_t> bytes = transaction(sampleParcel());
  std::vector<uint8_t> reply;
  ASSERT_EQ(appendReply(BAD_VALUE, unalignedParcel(), &reply), OK);
  for (const std::vector<uint8_t>* frame : {&bytes, &reply}) {
    for (size_t size = 0; size < frame->size(); ++size) {
      SCOPED_TRACE(size);
      Frame out;
      out.code = 99;
      size_t consumed = 123;
      EXPECT_EQ(decodeFrame(frame->data(), size, &out, &consumed), DecodeResult::kNeedMore);
      EXPECT_EQ(consumed, 123u);
      EXPECT_EQ(out.code, 99u);
    }
  }
}

struct CorruptCase {
  const char* name;
  std::function<void(std::vector<uint8_t>*)> patch;
  DecodeResult expected;
  // How many bytes of the corrupt frame give the verdict; shorter prefixes
  // still need more. 0: the whole frame.
  size_t knownAfter;
};
void PrintTo(const CorruptCase& value, std::ostream* os) { *os << value.name; }

class FrameCorruptTest : public testing::TestWithParam<CorruptCase> {};

// The sample transaction: header 0..11, fields 12..43 (target identity at
// 12, data size at 36, object count at 40), data from 44 (objects at 44 + 20
// and 44 + 100), offsets after the data.
TEST_P(FrameCorruptTest, IsRejectedAsSoonAsKnown) {
  std::vector<uint8_t> bytes = transaction(sampleParcel());
  GetParam().patch(&bytes);
  // knownAfter 0 means only the complete frame gives the verdict; the loop runs through
  // bytes.size() inclusive, so the full frame is always judged.
  const size_t knownAfter = GetParam().knownAfter == 0 ? bytes.size() : GetParam().knownAfter;
  for (size_t size = 0; size <= bytes.size(); ++size) {
    SCOPED_TRACE(size);
    Frame frame;
    size_t consumed = 0;
    EXPECT_EQ(decodeFrame(bytes.data(), size, &frame, &consumed),
              size < knownAfter ? DecodeResult::kNeedMore : GetParam().expected);
  }
}

constexpr size_t kDataSizeAt = 36;
constexpr size_t kCountAt = 40;
constexpr size_t kDataAt = 44;
constexpr size_t kReferenceAt = kDataAt + 20;
// int32, string, reference (fields, descriptor), null object.
const size_t kSampleData = 4 + 16 + (36 + 20) + 16;
// 32 field bytes + 92 data bytes + two 4-byte offsets = 132; the offsets start at 44 + 92 = 136.
const size_t kSamplePayload = 32 + kSampleData + 8;
const size_t kOffsetsAt = kDataAt + kSampleData;

// Magic, kind and payload size are judged once their own bytes arrive (1, 4, 8 and 12 bytes). Data
// size and count are checked against the payload at 44, and offsets and object contents only on
// the whole frame. A count of 0x40000000 times 4 wraps to 0 in 32 bits, and 0xfffffff0 plus the
// fixed part wraps as well, so these sums must not wrap.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameCorruptTest,
    testing::Values(
        CorruptCase{"FirstMagicByte", [](auto* b) { (*b)[0] = 'v'; }, DecodeResult::kMalformed, 1},
        CorruptCase{"LastMagicByte", [](auto* b) { (*b)[3] = '2'; }, DecodeResult::kMalformed, 4},
        CorruptCase{"KindZero", [](auto* b) { setLe32(b, 4, 0); }, DecodeResult::kMalformed, 8},
        CorruptCase{"KindThree", [](auto* b) { setLe32(b, 4, 3); }, DecodeResult::kMalformed, 8},
        CorruptCase{"PayloadAboveLimit",
                    [](auto* b) { setLe32(b, 8, static_cast<uint32_t>(kMaxFramePayload) + 1); },
                    DecodeResult::kTooLarge, 12},
        CorruptCase{"PayloadHuge", [](auto* b) { setLe32(b, 8, 0xffffffffu); },
                    DecodeResult::kTooLarge, 12},
        CorruptCase{"PayloadBelowFixedPart", [](auto* b) { setLe32(b, 8, 31); },
                    DecodeResult::kMalformed, 12},
        CorruptCase{"PayloadLongerThanContents",
                    [](auto* b) {
                      // Announces 136 and adds 4 zero bytes so the frame is complete, yet 32 + 92
                      // + 8 = 132 bytes leave 4 unaccounted for.
                      setLe32(b, 8, static_cast<uint32_t>(kSamplePayload) + 4);
                      b->resize(b->size() + 4);
                    },
                    DecodeResult::kMalformed, kDataAt},
        CorruptCase{"PayloadShorterThanContents",
                    [](auto* b) { setLe32(b, 8, static_cast<uint32_t>(kSamplePayload) - 4); },
                    DecodeResult::kMalformed, kDataAt},
        CorruptCase{
            "DataSizeTooBig",
            [](auto* b) { setLe32(b, kDataSizeAt, static_cast<uint32_t>(kSampleData) + 4); },
            DecodeResult::kMalformed, kDataAt},
        CorruptCase{"DataSizeBeyondPayload", [](auto* b) { setLe32(b, kDataSizeAt, 0xfffffff0u); },
                    DecodeResult::kMalformed, kDataAt},
        CorruptCase{"ObjectCountTooBig", [](auto* b) { setLe32(b, kCountAt, 3); },
                    DecodeResult::kMalformed, kDataAt},
        CorruptCase{"ObjectCountHuge", [](auto* b) { setLe32(b, kCountAt, 0x40000000u); },
                    DecodeResult::kMalformed, kDataAt},
        // Data size and count still agree with the payload size, but there
        // cannot be that many objects in so little data.
        CorruptCase{"MoreObjectsThanDataAllows",
                    [](auto* b) {
                      // A reply with payload 20 = 12 fixed + 4 data + one offset: status 0, data
                      // size 4, count 1, so the verdict comes at 24, once the count is read.
                      b->assign({'V', 'X', 'F', '1', 2, 0, 0, 0, 20, 0, 0, 0,
                                 0,   0,   0,   0,   4, 0, 0, 0, 1,  0, 0, 0});
                      // Zero-fills to 36, beyond the 32 bytes the header announces, so the loop
                      // also feeds more input than one frame.
                      b->resize(36);
                    },
                    DecodeResult::kMalformed, 24},
        CorruptCase{"OffsetNotAnObject", [](auto* b) { setLe32(b, kOffsetsAt, 0); },
                    DecodeResult::kMalformed, 0},
        CorruptCase{"OffsetsDescending",
                    [](auto* b) {
                      // Both are real object positions, 100 then 20, but they are descending.
                      setLe32(b, kOffsetsAt, 100);
                      setLe32(b, kOffsetsAt + 4, 20);
                    },
                    DecodeResult::kMalformed, 0},
        CorruptCase{"ObjectKindUnknown", [](auto* b) { setLe32(b, kReferenceAt, 9); },
                    DecodeResult::kMalformed, 0},
        CorruptCase{"ReferenceToTheManagersPeer",
                    [](auto* b) { std::fill_n(b->begin() + kReferenceAt + 20, 16, 0); },
                    DecodeResult::kMalformed, 0},
        CorruptCase{"ReferenceWithZeroIdentity",
                    [](auto* b) { std::fill_n(b->begin() + kReferenceAt + 4, 16, 0); },
                    DecodeResult::kMalformed, 0},
        CorruptCase{"DescriptorTerminatorMissing",
                    [](auto* b) { (*b)[kReferenceAt + 36 + 4 + 14] = 'x'; },
                    DecodeResult::kMalformed, 0},
        CorruptCase{"NullObjectNotAllZero", [](auto* b) { (*b)[kDataAt + 76 + 8] = 1; },
                    DecodeResult::kMalformed, 0}),
    [](const testing::TestParamInfo<CorruptCase>& param) { return std::string(param.param.name); });

// payloadSize reads only the 12-byte header and checks the announced size against the kind's fixed
// part and the frame limit.
TEST(FrameTest, PayloadSizeJudgesTheHeader) {
  const std::vector<uint8_t> bytes = transaction(sampleParcel());
  size_t payload = 0;
  EXPECT_EQ(payloadSize(bytes.data(), &payload), DecodeResult::kComplete);
  EXPECT_EQ(payload, kSamplePayload);
  EXPECT_EQ(payload + kFrameHeaderSize, bytes.size());

  std::vector<uint8_t> header(bytes.begin(), bytes.begin() + kFrameHeaderSize);
  setLe32(&header, 8, static_cast<uint32_t>(kMaxFramePayload));
  EXPECT_EQ(payloadSize(header.data(), &payload), DecodeResult::kComplete);
  EXPECT_EQ(payload, kMaxFramePayload);
  setLe32(&header, 8, static_cast<uint32_t>(kMaxFramePayload) + 1);
  EXPECT_EQ(payloadSize(header.data(), &payload), DecodeResult::kTooLarge);
  // 12 is below a transaction's 32-byte fixed part.
  setLe32(&header, 8, 12);
  EXPECT_EQ(payloadSize(header.data(), &payload), DecodeResult::kMalformed);
  // The same 12 is exactly a reply's fixed part, so it becomes valid.
  setLe32(&header, 4, 2);  // a reply's fixed part is 12 bytes
  EXPECT_EQ(payloadSize(header.data(), &payload), DecodeResult::kComplete);
  // Breaks the third magic byte.
  header[2] = 0;
  EXPECT_EQ(payloadSize(header.data(), &payload), DecodeResult::kMalformed);
}

TEST(FrameTest, EncodingRefusesPayloadAboveLimit) {
  // Null objects fill the data to its cap; their offsets push the payload
  // past the frame limit.
  Parcel parcel;
  // kMaxDataSize / kMinObjectSize null objects fill the data exactly, as asserted next, and each
  // one adds a 4-byte offset.
  for (size_t i = 0; i < Parcel::kMaxDataSize / kMinObjectSize; ++i) {
    ASSERT_EQ(ParcelObjects::write(&parcel, FlatBinder()), OK);
  }
  ASSERT_EQ(parcel.dataSize(), Parcel::kMaxDataSize);
  std::vector<uint8_t> out = {1, 2, 3};
  EXPECT_EQ(appendTransaction(Transaction{testIdentity(1), 1, 0, parcel}, &out), TOO_LARGE);
  EXPECT_EQ(appendReply(OK, parcel, &out), TOO_LARGE);
  // Both encoders leave the existing output bytes untouched when they refuse.
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));

  Parcel plain;
  // The same data size with no objects encodes, so the limit is on data plus offsets together.
  for (size_t i = 0; i < Parcel::kMaxDataSize / 4; ++i) ASSERT_EQ(plain.writeInt32(0), OK);
  out.clear();
  ASSERT_EQ(appendTransaction(Transaction{testIdentity(1), 1, 0, plain}, &out), OK);
  Frame frame;
  EXPECT_EQ(decode(out, &frame), DecodeResult::kComplete);
  EXPECT_EQ(frame.parcel.dataSize(), Parcel::kMaxDataSize);
}

TEST(FrameTest, DataAboveParcelLimitIsMalformed) {
  // Fits the frame limit but not a parcel.
  const size_t dataSize = Parcel::kMaxDataSize + 4;
  // Builds a reply by hand: the four magic bytes of HeaderLayout, kind 2, and a status at 12 left
  // at 0; the data size goes at 16.
  std::vector<uint8_t> bytes(kFrameHeaderSize + 12 + dataSize);
  setLe32(&bytes, 0, 0x31465856);
  setLe32(&bytes, 4, 2);
  setLe32(&bytes, 8, static_cast<uint32_t>(12 + dataSize));
  setLe32(&bytes, 16, static_cast<uint32_t>(dataSize));
  EXPECT_EQ(decode(bytes), DecodeResult::kMalformed);
}

// Answers appended one after another to one output buffer, as a host does
// for pipelined calls: the buffer is moved a few times, not once an answer.
TEST(FrameTest, OutputOfManyAnswersGrowsGeometrically) {
  Parcel reply;
  reply.writeInt32(7);
  std::vector<uint8_t> out;
  size_t moves = 0;
  for (int i = 0; i < 10000; ++i) {
    // Each capacity change counts as one move of the buffer.
    const size_t capacity = out.capacity();
    ASSERT_EQ(appendReply(OK, reply, &out), OK);
    if (out.capacity() != capacity) ++moves;
  }
  // 10000 appends with at most 40 reallocations; growing once per append would give 10000.
  EXPECT_LE(moves, 40u);
}

}  // namespace
}  // namespace vornix
