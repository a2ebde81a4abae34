#include "ParcelObjects.h"

#include "BinderResolver.h"
#include "ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace vornix {

namespace {

// kind, object id, endpoint length.
constexpr size_t kFixedSize = 12;
static_assert(kFixedSize + 4 == kMinObjectSize, "a null object is its fields and a zero word");

// The same rules hold for what we write and what we accept, so a parcel
// that passed setData() re-encodes to identical bytes.
bool isValid(const FlatBinder& flat) {
  switch (flat.kind) {
    case FlatBinder::Kind::kNull: return flat.object == 0 && flat.endpoint.empty();
    case FlatBinder::Kind::kReference:
      // A reference without an endpoint could never be reached.
      return !flat.endpoint.empty() && flat.endpoint.size() <= kMaxEndpointSize &&
             flat.endpoint.find('\0') == std::string::npos;
  }
  return false;
}

}  // namespace

status_t ParcelObjects::write(Parcel* parcel, const FlatBinder& flat) {
  if (parcel->writeError_ != OK) return parcel->writeError_;
  if (!isValid(flat)) return parcel->fail(BAD_VALUE);
  const size_t length = flat.endpoint.size();
  uint8_t* at = nullptr;
  status_t status = parcel->grow(kFixedSize + padTo4(length + 1), &at);
  if (status != OK) return status;
  storeLe32(at, static_cast<uint32_t>(flat.kind));
  storeLe32(at + 4, flat.object);
  storeLe32(at + 8, static_cast<uint32_t>(length));
  if (length != 0) std::memcpy(at + kFixedSize, flat.endpoint.data(), length);
  // Offsets stay ascending because objects are only ever appended; the
  // offset fits because the data is capped at kMaxDataSize.
  parcel->objects_.push_back(static_cast<uint32_t>(at - parcel->data_.data()));
  parcel->binders_.emplace_back();
  return OK;
}

status_t ParcelObjects::decodeAt(const Parcel& parcel, size_t offset, FlatBinder* flat,
                                 size_t* size) {
  const size_t dataSize = parcel.dataSize();
  if (offset > dataSize || dataSize - offset < kFixedSize) return BAD_VALUE;
  const uint8_t* at = parcel.data() + offset;
  const uint32_t kind = loadLe32(at);
  if (kind != static_cast<uint32_t>(FlatBinder::Kind::kNull) &&
      kind != static_cast<uint32_t>(FlatBinder::Kind::kReference)) {
    return BAD_VALUE;
  }
  const uint32_t length = loadLe32(at + 8);
  if (length > kMaxEndpointSize) return BAD_VALUE;
  const size_t encoded = kFixedSize + padTo4(size_t{length} + 1);
  if (encoded > dataSize - offset) return BAD_VALUE;
  const uint8_t* endpoint = at + kFixedSize;
  if (endpoint[length] != 0) return BAD_VALUE;
  FlatBinder decoded;
  decoded.kind = static_cast<FlatBinder::Kind>(kind);
  decoded.object = loadLe32(at + 4);
  decoded.endpoint.assign(reinterpret_cast<const char*>(endpoint), length);
  if (!isValid(decoded)) return BAD_VALUE;
  *flat = std::move(decoded);
  *size = encoded;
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
