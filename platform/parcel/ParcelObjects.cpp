/*
 * Encodes binder references into a parcel's bytes, decodes any of its objects back, and moves its
 * file descriptors in and out. write() appends a checked reference and records its offset.
 * decodeAt() decodes the bytes at any offset without moving the read position, and read() uses it
 * only at a recorded offset, then advances past the object. isValid() applies on both sides, so
 * decoding refuses what write() refuses.
 */
#include "ParcelObjects.h"

#include "BinderResolver.h"
#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace vornix {

namespace {

// A null binder: its kind and three zero words. A file descriptor: its
// kind, its index, and two zero words.
constexpr size_t kSmallSize = 16;
// Frames and parcels bound object counts by kMinObjectSize, so the smallest encodings here must
// match it.
static_assert(kSmallSize == kMinObjectSize, "null binders and descriptors are the smallest");
// A reference before its descriptor: kind, identity, peer.
constexpr size_t kReferenceFixed = 4 + ObjectId::kSize + Peer::kSize;

// A length word, then two bytes for each unit plus a terminating zero unit, passed through padTo4.
size_t descriptorBytes(size_t units) { return 4 + padTo4((units + 1) * 2); }

// The same rules hold for what we write and what we accept, so a parcel
// that passed setData() re-encodes to identical bytes.
bool isValid(const FlatBinder& flat) {
  switch (flat.kind) {
    // A null must equal a default FlatBinder, so a null carrying an identity, peer or descriptor
    // is refused.
    case FlatBinder::Kind::kNull: return flat == FlatBinder{};
    case FlatBinder::Kind::kReference:
      // The zero identity would name a context object, the zero peer the
      // manager, whose object no parcel carries.
      return !flat.identity.isZero() && !flat.peer.isManager() &&
             flat.descriptor.size() <= kMaxDescriptorUnits;
  }
  return false;
}

size_t encodedSize(const FlatBinder& flat) {
  if (flat.kind == FlatBinder::Kind::kNull) return kSmallSize;
  return kReferenceFixed + descriptorBytes(flat.descriptor.size());
}

bool zero(const uint8_t* bytes, size_t size) {
  return std::all_of(bytes, bytes + size, [](uint8_t byte) { return byte == 0; });
}

}  // namespace

status_t ParcelObjects::write(Parcel* parcel, const FlatBinder& flat) {
  if (parcel->writeError_ != OK) return parcel->writeError_;
  // fail() records BAD_VALUE as the parcel's write error, so the whole parcel is then refused.
  if (!isValid(flat)) return parcel->fail(BAD_VALUE);
  uint8_t* at = nullptr;
  status_t status = parcel->grow(encodedSize(flat), &at);
  if (status != OK) return status;
  // grow() zeroed the bytes: a null object is complete already.
  if (flat.kind == FlatBinder::Kind::kReference) {
    storeLe32(at, static_cast<uint32_t>(flat.kind));
    std::memcpy(at + 4, flat.identity.bytes.data(), ObjectId::kSize);
    std::memcpy(at + 4 + ObjectId::kSize, flat.peer.id.data(), Peer::kSize);
    // The count word, then each UTF-16 unit low byte first; the terminator and padding stay zero
    // from grow().
    uint8_t* field = at + kReferenceFixed;
    storeLe32(field, static_cast<uint32_t>(flat.descriptor.size()));
    for (size_t i = 0; i < flat.descriptor.size(); ++i) {
      field[4 + 2 * i] = static_cast<uint8_t>(flat.descriptor[i]);
      field[5 + 2 * i] = static_cast<uint8_t>(flat.descriptor[i] >> 8);
    }
  }
  parcel->recordObject(at);
  return OK;
}

status_t ParcelObjects::decodeAt(const Parcel& parcel, size_t offset, FlatObject* object,
                                 size_t* size) {
  const size_t dataSize = parcel.dataSize();
  // Checked before the subtraction below, which would otherwise wrap around for an offset past the
  // end.
  if (offset > dataSize) return BAD_VALUE;
  const size_t room = dataSize - offset;
  const uint8_t* at = parcel.data() + offset;
  if (room < kSmallSize) return BAD_VALUE;
  FlatObject decoded;
  const uint32_t kind = loadLe32(at);
  if (kind == static_cast<uint32_t>(FlatObject::Kind::kNullBinder)) {
    // The three words after the kind must be zero, so a null binder has one byte form.
    if (!zero(at + 4, kSmallSize - 4)) return BAD_VALUE;
    *object = decoded;
    *size = kSmallSize;
    return OK;
  }
  if (kind == static_cast<uint32_t>(FlatObject::Kind::kFileDescriptor)) {
    if (!zero(at + 8, kSmallSize - 8)) return BAD_VALUE;
    decoded.kind = FlatObject::Kind::kFileDescriptor;
    decoded.descriptorIndex = loadLe32(at + 4);
    *object = decoded;
    *size = kSmallSize;
    return OK;
  }
  // Any other kind is unknown; a reference also needs its fixed part and the count word within the
  // data.
  if (kind != static_cast<uint32_t>(FlatObject::Kind::kBinder) || room < kReferenceFixed + 4) {
    return BAD_VALUE;
  }
  decoded.kind = FlatObject::Kind::kBinder;
  FlatBinder& binder = decoded.binder;
  binder.kind = FlatBinder::Kind::kReference;
  std::memcpy(binder.identity.bytes.data(), at + 4, ObjectId::kSize);
  std::memcpy(binder.peer.id.data(), at + 4 + ObjectId::kSize, Peer::kSize);
  const uint32_t units = loadLe32(at + kReferenceFixed);
  // Bounding the count first keeps descriptorBytes() small, so `used` cannot wrap before the room
  // check.
  if (units > kMaxDescriptorUnits) return BAD_VALUE;
  const size_t used = kReferenceFixed + descriptorBytes(units);
  const uint8_t* text = at + kReferenceFixed + 4;
  // `used > room` is tested first, so the terminator is read only when it lies within the data.
  if (used > room || text[2 * units] != 0 || text[2 * units + 1] != 0) return BAD_VALUE;
  std::u16string descriptor(units, u'\0');
  for (size_t i = 0; i < units; ++i) {
    descriptor[i] = static_cast<char16_t>(text[2 * i] | text[2 * i + 1] << 8);
  }
  binder.descriptor = String16(std::move(descriptor));
  if (!isValid(binder)) return BAD_VALUE;
  *object = std::move(decoded);
  *size = used;
  return OK;
}

status_t ParcelObjects::read(const Parcel& parcel, FlatBinder* flat, size_t* index) {
  const size_t position = parcel.dataPosition();
  const std::vector<uint32_t>& objects = parcel.objects();
  // objects() is ascending, so a binary search tells whether the read position is a recorded
  // object start.
  const auto found = std::lower_bound(objects.begin(), objects.end(), position);
  if (found == objects.end() || *found != position) return BAD_TYPE;
  FlatObject object;
  size_t size = 0;
  status_t status = decodeAt(parcel, position, &object, &size);
  if (status != OK) return status;
  if (object.kind == FlatObject::Kind::kFileDescriptor) return BAD_TYPE;
  // The position moves only after a successful decode, so every failure leaves it where it was.
  parcel.setDataPosition(position + size);
  *flat = std::move(object.binder);
  if (index) *index = static_cast<size_t>(found - objects.begin());
  return OK;
}

void ParcelObjects::setResolver(const Parcel& parcel, sp<BinderResolver> resolver) {
  parcel.resolver_ = std::move(resolver);
}

status_t ParcelObjects::adoptDescriptors(Parcel& parcel, std::vector<UniqueFd> descriptors) {
  // The count must match the data's descriptor objects, and a parcel already holding descriptors
  // is refused.
  if (descriptors.size() != parcel.descriptorObjects_ || !parcel.fds_.empty()) return BAD_VALUE;
  parcel.fds_.reserve(descriptors.size());
  for (UniqueFd& fd : descriptors) parcel.fds_.push_back(fd.release());
  return OK;
}

std::vector<UniqueFd> ParcelObjects::releaseDescriptors(Parcel& parcel) {
  std::vector<UniqueFd> taken;
  taken.reserve(parcel.fds_.size());
  for (int fd : parcel.fds_) taken.emplace_back(fd);
  // Cleared so the parcel does not close what it handed out; descriptorObjects_ is kept, so the
  // same count can be adopted again.
  parcel.fds_.clear();
  return taken;
}

}  // namespace vornix
