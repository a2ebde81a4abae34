#include "Frame.h"

#include <algorithm>

#include "ByteOrder.h"
#include "ParcelObjects.h"

#include <cstring>

namespace vornix {

namespace {

// "VXF1" when the four bytes are read in order.
constexpr uint32_t kMagic = 0x31465856;
// Fixed payload fields before the data.
// target identity, code, flags, dataSize, objectCount
constexpr size_t kTransactionFixed = ObjectId::kSize + 16;
constexpr size_t kReplyFixed = 12;  // status, dataSize, objectCount

size_t fixedSize(FrameKind kind) {
  return kind == FrameKind::kTransaction ? kTransactionFixed : kReplyFixed;
}

// The payload size for a parcel, or 0 when it would exceed the frame limit.
size_t parcelPayload(size_t fixed, const Parcel& parcel) {
  // dataSize is capped at Parcel::kMaxDataSize and each object takes at
  // least kMinObjectSize of its bytes, so none of this can overflow.
  const size_t payload = fixed + padTo4(parcel.dataSize()) + 4 * parcel.objects().size();
  return payload > kMaxFramePayload ? 0 : payload;
}

void appendParcel(const Parcel& parcel, std::vector<uint8_t>* out) {
  out->insert(out->end(), parcel.data(), parcel.data() + parcel.dataSize());
  out->resize(out->size() + padTo4(parcel.dataSize()) - parcel.dataSize(), 0);
  for (uint32_t offset : parcel.objects()) appendLe32(out, offset);
}

void appendHeader(FrameKind kind, size_t payload, std::vector<uint8_t>* out) {
  // Room for the whole frame at once, and growing by at least half again:
  // a buffer of many pipelined answers is copied a few times, not once each.
  const size_t needed = out->size() + kFrameHeaderSize + payload;
  if (needed > out->capacity())
    out->reserve(std::max(needed, out->capacity() + out->capacity() / 2));
  appendLe32(out, kMagic);
  appendLe32(out, static_cast<uint32_t>(kind));
  appendLe32(out, static_cast<uint32_t>(payload));
}

bool isKnownKind(uint32_t kind) {
  return kind == static_cast<uint32_t>(FrameKind::kTransaction) ||
         kind == static_cast<uint32_t>(FrameKind::kReply);
}

}  // namespace

status_t appendTransaction(const Transaction& call, std::vector<uint8_t>* out) {
  const Parcel& data = call.data;
  if (data.writeError() != OK) return data.writeError();
  const size_t payload = parcelPayload(kTransactionFixed, data);
  if (payload == 0) return TOO_LARGE;
  appendHeader(FrameKind::kTransaction, payload, out);
  out->insert(out->end(), call.target.bytes.begin(), call.target.bytes.end());
  appendLe32(out, call.code);
  appendLe32(out, call.flags);
  appendLe32(out, static_cast<uint32_t>(data.dataSize()));
  appendLe32(out, static_cast<uint32_t>(data.objects().size()));
  appendParcel(data, out);
  return OK;
}

status_t appendReply(status_t status, const Parcel& reply, std::vector<uint8_t>* out) {
  if (reply.writeError() != OK) return reply.writeError();
  const size_t payload = parcelPayload(kReplyFixed, reply);
  if (payload == 0) return TOO_LARGE;
  appendHeader(FrameKind::kReply, payload, out);
  appendLe32(out, toUint32(status));
  appendLe32(out, static_cast<uint32_t>(reply.dataSize()));
  appendLe32(out, static_cast<uint32_t>(reply.objects().size()));
  appendParcel(reply, out);
  return OK;
}

DecodeResult payloadSize(const uint8_t* header, size_t* payload) {
  if (loadLe32(header) != kMagic) return DecodeResult::kMalformed;
  const uint32_t kind = loadLe32(header + 4);
  if (!isKnownKind(kind)) return DecodeResult::kMalformed;
  const uint32_t announced = loadLe32(header + 8);
  if (announced > kMaxFramePayload) return DecodeResult::kTooLarge;
  if (announced < fixedSize(static_cast<FrameKind>(kind))) return DecodeResult::kMalformed;
  *payload = announced;
  return DecodeResult::kComplete;
}

DecodeResult decodeFrame(const uint8_t* bytes, size_t size, Frame* frame, size_t* consumed) {
  // Each header field is judged as soon as it is complete, so that
  // kNeedMore always means a possible frame.
  uint8_t magic[4];
  const uint32_t expected = kMagic;
  for (size_t i = 0; i < sizeof magic; ++i) magic[i] = static_cast<uint8_t>(expected >> (8 * i));
  for (size_t i = 0; i < size && i < sizeof magic; ++i) {
    if (bytes[i] != magic[i]) return DecodeResult::kMalformed;
  }
  if (size >= 8 && !isKnownKind(loadLe32(bytes + 4))) return DecodeResult::kMalformed;
  if (size < kFrameHeaderSize) return DecodeResult::kNeedMore;

  size_t payload = 0;
  const DecodeResult verdict = payloadSize(bytes, &payload);
  if (verdict != DecodeResult::kComplete) return verdict;
  const auto kind = static_cast<FrameKind>(loadLe32(bytes + 4));
  const size_t fixed = fixedSize(kind);
  const size_t available = size - kFrameHeaderSize;
  if (available < fixed) return DecodeResult::kNeedMore;

  const uint8_t* fields = bytes + kFrameHeaderSize;
  const uint8_t* sizes = fields + fixed - 8;
  const size_t dataSize = loadLe32(sizes);
  const size_t objectCount = loadLe32(sizes + 4);
  // payload <= kMaxFramePayload bounds every term before the sum is taken.
  // The object count bound only stops absurd counts early; Parcel::setData
  // checks the objects themselves.
  if (dataSize > payload || objectCount > dataSize / kMinObjectSize ||
      fixed + padTo4(dataSize) + 4 * objectCount != payload) {
    return DecodeResult::kMalformed;
  }
  if (available < payload) return DecodeResult::kNeedMore;

  const uint8_t* data = fields + fixed;
  const uint8_t* offsetsAt = data + padTo4(dataSize);
  std::vector<uint32_t> offsets(objectCount);
  for (size_t i = 0; i < objectCount; ++i) offsets[i] = loadLe32(offsetsAt + 4 * i);

  Frame decoded;
  decoded.kind = kind;
  if (kind == FrameKind::kTransaction) {
    std::memcpy(decoded.target.bytes.data(), fields, ObjectId::kSize);
    decoded.code = loadLe32(fields + ObjectId::kSize);
    decoded.flags = loadLe32(fields + ObjectId::kSize + 4);
  } else {
    decoded.status = toInt32(loadLe32(fields));
  }
  if (decoded.parcel.setData(data, dataSize, offsets) != OK) return DecodeResult::kMalformed;
  *frame = std::move(decoded);
  *consumed = kFrameHeaderSize + payload;
  return DecodeResult::kComplete;
}

}  // namespace vornix
