// decodeFrame and payloadSize over what a peer may send. The daemon and the
// service runtime run decodeFrame on whatever has arrived so far, so beyond
// not crashing the decoder must be prefix-consistent: a verdict, once given,
// does not change as more bytes arrive, and feeding the stream in chunks
// yields the same frames as feeding it whole. Every decoded frame must
// re-encode to the bytes it came from and decode again to itself.
//
// Input: chunking:u8, then the byte stream.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Frame.h"
#include "FuzzSupport.h"

namespace vornix::fuzz {
namespace {

constexpr size_t kTransactionFixed = 32;
constexpr size_t kReplyFixed = 12;

size_t padTo4(size_t n) { return (n + 3) & ~size_t{3}; }

uint32_t le32At(const uint8_t* at) {
  uint32_t value = 0;
  for (size_t i = 4; i > 0; --i) value = value << 8 | at[i - 1];
  return value;
}

bool sameFrame(const Frame& a, const Frame& b) {
  return a.kind == b.kind && a.target == b.target && a.code == b.code && a.flags == b.flags &&
         a.status == b.status && a.parcel.dataSize() == b.parcel.dataSize() &&
         std::equal(a.parcel.data(), a.parcel.data() + a.parcel.dataSize(), b.parcel.data()) &&
         a.parcel.objects() == b.parcel.objects();
}

DecodeResult decodePrefix(const uint8_t* bytes, size_t length) {
  Frame frame;
  size_t consumed = 0;
  return decodeFrame(bytes, length, &frame, &consumed);
}

// Verdicts are stable: every prefix shorter than the first deciding length
// needs more, and every longer one gets the same verdict. Returns that length.
size_t checkPrefixes(const uint8_t* bytes, size_t size, DecodeResult verdict) {
  size_t deciding = 0;
  while (deciding < size && decodePrefix(bytes, deciding) == DecodeResult::kNeedMore) ++deciding;
  if (verdict == DecodeResult::kNeedMore) {
    FUZZ_CHECK(deciding == size);
    return size;
  }
  FUZZ_CHECK(decodePrefix(bytes, deciding) == verdict);
  // Past the deciding length only a sample: a full decode is not O(1).
  for (size_t length = deciding + 1; length < size && length <= deciding + 8; ++length) {
    FUZZ_CHECK(decodePrefix(bytes, length) == verdict);
  }
  return deciding;
}

// payloadSize judges a header exactly as decodeFrame does.
void checkPayloadSize(const uint8_t* bytes, size_t size, DecodeResult verdict, size_t consumed) {
  if (size < kFrameHeaderSize) return;
  size_t payload = 0;
  const DecodeResult header = payloadSize(bytes, &payload);
  if (header != DecodeResult::kComplete) {
    FUZZ_CHECK(verdict == header);
    return;
  }
  FUZZ_CHECK(payload <= kMaxFramePayload);
  FUZZ_CHECK(verdict != DecodeResult::kTooLarge);
  if (verdict == DecodeResult::kComplete) FUZZ_CHECK(consumed == kFrameHeaderSize + payload);
}

// A bad peer is found out from the header and fixed fields, before its
// payload arrives; only what the objects hold needs the whole frame.
void checkEarlyVerdict(const uint8_t* bytes, DecodeResult verdict, size_t deciding) {
  if (verdict == DecodeResult::kTooLarge) {
    FUZZ_CHECK(deciding <= kFrameHeaderSize);
  } else if (verdict == DecodeResult::kMalformed && deciding > kFrameHeaderSize) {
    size_t payload = 0;
    FUZZ_CHECK(payloadSize(bytes, &payload) == DecodeResult::kComplete);
    const size_t fixed = le32At(bytes + 4) == static_cast<uint32_t>(FrameKind::kTransaction)
                             ? kTransactionFixed
                             : kReplyFixed;
    FUZZ_CHECK(deciding <= kFrameHeaderSize + fixed || deciding == kFrameHeaderSize + payload);
  }
}

void checkReencoding(const uint8_t* bytes, const Frame& frame, size_t consumed) {
  std::vector<uint8_t> encoded;
  const status_t status = frame.kind == FrameKind::kTransaction
                              ? appendTransaction(frame.transaction(), &encoded)
                              : appendReply(frame.status, frame.parcel, &encoded);
  FUZZ_CHECK(status == OK);
  FUZZ_CHECK(encoded.size() == consumed);
  // Byte for byte, except the padding after the data, which senders need
  // not zero and the decoder ignores.
  const size_t fixed = frame.kind == FrameKind::kTransaction ? kTransactionFixed : kReplyFixed;
  const size_t dataEnd = kFrameHeaderSize + fixed + frame.parcel.dataSize();
  const size_t offsetsStart = kFrameHeaderSize + fixed + padTo4(frame.parcel.dataSize());
  FUZZ_CHECK(std::memcmp(encoded.data(), bytes, dataEnd) == 0);
  FUZZ_CHECK(std::memcmp(encoded.data() + offsetsStart, bytes + offsetsStart,
                         consumed - offsetsStart) == 0);
  Frame again;
  size_t againConsumed = 0;
  FUZZ_CHECK(decodeFrame(encoded.data(), encoded.size(), &again, &againConsumed) ==
             DecodeResult::kComplete);
  FUZZ_CHECK(againConsumed == consumed && sameFrame(again, frame));
}

struct Outcome {
  std::vector<Frame> frames;
  DecodeResult last = DecodeResult::kNeedMore;
  size_t leftover = 0;  // bytes not taken by a frame when `last` is kNeedMore
};

// The stream decoded whole, with every check on each step.
Outcome decodeWhole(const uint8_t* bytes, size_t size) {
  Outcome outcome;
  size_t offset = 0;
  for (;;) {
    const uint8_t* at = bytes + offset;
    const size_t available = size - offset;
    Frame frame;
    size_t consumed = 0;
    const DecodeResult verdict = decodeFrame(at, available, &frame, &consumed);
    checkPayloadSize(at, available, verdict, consumed);
    const size_t deciding = checkPrefixes(at, available, verdict);
    checkEarlyVerdict(at, verdict, deciding);
    if (verdict != DecodeResult::kComplete) {
      outcome.last = verdict;
      outcome.leftover = available;
      return outcome;
    }
    FUZZ_CHECK(consumed == deciding && consumed <= available);
    FUZZ_CHECK(frame.parcel.dataPosition() == 0);
    checkReencoding(at, frame, consumed);
    outcome.frames.push_back(std::move(frame));
    offset += consumed;
  }
}

// The stream as a host sees it: bytes arrive in chunks, complete frames are
// taken from the front of the buffer after each one.
Outcome decodeInChunks(const uint8_t* bytes, size_t size, uint8_t chunking) {
  Outcome outcome;
  std::vector<uint8_t> input;
  size_t sent = 0;
  for (size_t round = 1; sent < size; ++round) {
    const size_t chunk = std::min(size - sent, 1 + (chunking * round) % 61);
    input.insert(input.end(), bytes + sent, bytes + sent + chunk);
    sent += chunk;
    size_t offset = 0;
    for (;;) {
      Frame frame;
      size_t consumed = 0;
      const DecodeResult verdict =
          decodeFrame(input.data() + offset, input.size() - offset, &frame, &consumed);
      if (verdict == DecodeResult::kNeedMore) break;
      if (verdict != DecodeResult::kComplete) {
        outcome.last = verdict;
        outcome.leftover = input.size() - offset + (size - sent);
        return outcome;
      }
      outcome.frames.push_back(std::move(frame));
      offset += consumed;
    }
    input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  outcome.leftover = input.size();
  return outcome;
}

}  // namespace
}  // namespace vornix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix;
  using namespace vornix::fuzz;
  if (size == 0) return 0;
  const uint8_t chunking = data[0];
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  const Outcome whole = decodeWhole(stream, length);
  const Outcome chunks = decodeInChunks(stream, length, chunking);
  FUZZ_CHECK(chunks.frames.size() == whole.frames.size());
  for (size_t i = 0; i < whole.frames.size(); ++i) {
    FUZZ_CHECK(sameFrame(chunks.frames[i], whole.frames[i]));
  }
  FUZZ_CHECK(chunks.last == whole.last && chunks.leftover == whole.leftover);
  return 0;
}
