#include "ParcelObjects.h"

#include "BinderResolver.h"
#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace vornix {

namespace {

// A null object: its kind and three zero words.
constexpr size_t kNullSize = 16;
static_assert(kNullSize == kMinObjectSize, "a null object is the smallest");
// A reference before its endpoint: kind, identity, uid, pid, start time
// (two words), endpoint length.
constexpr size_t kReferenceFixed = 4 + ObjectId::kSize + 4 + 4 + 8 + 4;

size_t endpointBytes(size_t length) { return padTo4(length + 1); }
size_t descriptorBytes(size_t units) { return 4 + padTo4((units + 1) * 2); }

// The same rules hold for what we write and what we accept, so a parcel
// that passed setData() re-encodes to identical bytes.
bool isValid(const FlatBinder& flat) {
  switch (flat.kind) {
    case FlatBinder::Kind::kNull: return flat == FlatBinder{};
    case FlatBinder::Kind::kReference:
      // A reference without an endpoint could never be reached, one without
      // a process never be checked, one with the zero identity would name a
      // context object.
      return !flat.endpoint.empty() && flat.endpoint.size() <= kMaxEndpointSize &&
             flat.endpoint.find('\0') == std::string::npos && !flat.identity.isZero() &&
             flat.process.known() && flat.descriptor.size() <= kMaxDescriptorUnits;
  }
  return false;
}

size_t encodedSize(const FlatBinder& flat) {
  if (flat.kind == FlatBinder::Kind::kNull) return kNullSize;
  return kReferenceFixed + endpointBytes(flat.endpoint.size()) +
         descriptorBytes(flat.descriptor.size());
}

}  // namespace

status_t ParcelObjects::write(Parcel* parcel, const FlatBinder& flat) {
  if (parcel->writeError_ != OK) return parcel->writeError_;
  if (!isValid(flat)) return parcel->fail(BAD_VALUE);
  uint8_t* at = nullptr;
  status_t status = parcel->grow(encodedSize(flat), &at);
  if (status != OK) return status;
  // grow() zeroed the bytes: a null object is complete already.
  if (flat.kind == FlatBinder::Kind::kReference) {
    uint8_t* field = at;
    storeLe32(field, static_cast<uint32_t>(flat.kind));
    std::memcpy(field + 4, flat.identity.bytes.data(), ObjectId::kSize);
    field += 4 + ObjectId::kSize;
    storeLe32(field, flat.process.uid);
    storeLe32(field + 4, static_cast<uint32_t>(flat.process.pid));
    storeLe32(field + 8, static_cast<uint32_t>(flat.process.startTime));
    storeLe32(field + 12, static_cast<uint32_t>(flat.process.startTime >> 32));
    storeLe32(field + 16, static_cast<uint32_t>(flat.endpoint.size()));
    field = at + kReferenceFixed;
    std::memcpy(field, flat.endpoint.data(), flat.endpoint.size());
    field += endpointBytes(flat.endpoint.size());
    storeLe32(field, static_cast<uint32_t>(flat.descriptor.size()));
    for (size_t i = 0; i < flat.descriptor.size(); ++i) {
      field[4 + 2 * i] = static_cast<uint8_t>(flat.descriptor[i]);
      field[5 + 2 * i] = static_cast<uint8_t>(flat.descriptor[i] >> 8);
    }
  }
  // Offsets stay ascending because objects are only ever appended; the
  // offset fits because the data is capped at kMaxDataSize.
  parcel->objects_.push_back(static_cast<uint32_t>(at - parcel->data_.data()));
  parcel->binders_.emplace_back();
  return OK;
}

status_t ParcelObjects::decodeAt(const Parcel& parcel, size_t offset, FlatBinder* flat,
                                 size_t* size) {
  const size_t dataSize = parcel.dataSize();
  if (offset > dataSize) return BAD_VALUE;
  const size_t room = dataSize - offset;
  const uint8_t* at = parcel.data() + offset;
  if (room < kNullSize) return BAD_VALUE;
  FlatBinder decoded;
  const uint32_t kind = loadLe32(at);
  if (kind == static_cast<uint32_t>(FlatBinder::Kind::kNull)) {
    for (size_t i = 4; i < kNullSize; ++i) {
      if (at[i] != 0) return BAD_VALUE;
    }
    *flat = decoded;
    *size = kNullSize;
    return OK;
  }
  if (kind != static_cast<uint32_t>(FlatBinder::Kind::kReference) || room < kReferenceFixed) {
    return BAD_VALUE;
  }
  decoded.kind = FlatBinder::Kind::kReference;
  std::memcpy(decoded.identity.bytes.data(), at + 4, ObjectId::kSize);
  const uint8_t* field = at + 4 + ObjectId::kSize;
  decoded.process.uid = loadLe32(field);
  decoded.process.pid = static_cast<pid_t>(loadLe32(field + 4));
  decoded.process.startTime = loadLe32(field + 8) | uint64_t{loadLe32(field + 12)} << 32;
  const uint32_t length = loadLe32(field + 16);
  if (length > kMaxEndpointSize) return BAD_VALUE;
  size_t used = kReferenceFixed + endpointBytes(length);
  if (used + 4 > room) return BAD_VALUE;
  const uint8_t* endpoint = at + kReferenceFixed;
  if (endpoint[length] != 0) return BAD_VALUE;
  decoded.endpoint.assign(reinterpret_cast<const char*>(endpoint), length);
  const uint32_t units = loadLe32(at + used);
  if (units > kMaxDescriptorUnits) return BAD_VALUE;
  const uint8_t* text = at + used + 4;
  used += descriptorBytes(units);
  if (used > room || text[2 * units] != 0 || text[2 * units + 1] != 0) return BAD_VALUE;
  std::u16string descriptor(units, u'\0');
  for (size_t i = 0; i < units; ++i) {
    descriptor[i] = static_cast<char16_t>(text[2 * i] | text[2 * i + 1] << 8);
  }
  decoded.descriptor = String16(std::move(descriptor));
  if (!isValid(decoded)) return BAD_VALUE;
  *flat = std::move(decoded);
  *size = used;
  return OK;
}

status_t ParcelObjects::read(const Parcel& parcel, FlatBinder* flat, size_t* index) {
  const size_t position = parcel.dataPosition();
  const std::vector<uint32_t>& objects = parcel.objects();
  const auto found = std::lower_bound(objects.begin(), objects.end(), position);
  if (found == objects.end() || *found != position) return BAD_TYPE;
  size_t size = 0;
  status_t status = decodeAt(parcel, position, flat, &size);
  if (status != OK) return status;
  parcel.setDataPosition(position + size);
  if (index) *index = static_cast<size_t>(found - objects.begin());
  return OK;
}

void ParcelObjects::setResolver(Parcel& parcel, sp<BinderResolver> resolver) {
  parcel.resolver_ = std::move(resolver);
}

}  // namespace vornix
