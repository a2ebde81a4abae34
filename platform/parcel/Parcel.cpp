/*
 * Implements a parcel: little-endian values padded to four-byte words, a sorted list of object
 * offsets with one binder slot each, and descriptors the parcel owns. Writes append through
 * grow(), which refuses once any write has failed, so writeError_ keeps the first failure. Reads
 * advance a mutable position through readInPlace(), which refuses any range touching an object,
 * and the reads that consume a length first rewind when the rest fails. setData() adopts received
 * bytes after checking every object, and references become binders through the attached resolver
 * unless the parcel already holds them.
 */
#include "vornix/Parcel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "BinderResolver.h"
#include "ByteOrder.h"
#include "ParcelObjects.h"
#include "UniqueFd.h"
#include "Utf.h"

namespace vornix {

namespace {

constexpr size_t kAlign = 4;

// True when [start, end) touches an object: plain values never alias one,
// so a misplaced read cannot reinterpret a reference as numbers or text.
bool overlapsObject(const Parcel& parcel, size_t start, size_t end) {
  const std::vector<uint32_t>& objects = parcel.objects();
  if (objects.empty()) return false;
  // The first object starting at or after `start` overlaps when it begins before `end`; otherwise
  // only the object just before `start` can reach into the range.
  auto next = std::lower_bound(objects.begin(), objects.end(), start);
  if (next != objects.end() && *next < end) return true;
  if (next == objects.begin()) return false;
  FlatObject object;
  size_t objectSize = 0;
  const size_t previous = *(next - 1);
  // An object that does not decode counts as overlapping; e.g. an 8-byte object at offset 8 makes
  // a read of [12, 16) overlap, since 8 + 8 > 12.
  if (ParcelObjects::decodeAt(parcel, previous, &object, &objectSize) != OK) return true;
  return previous + objectSize > start;
}

}  // namespace

Parcel::Parcel() = default;
Parcel::~Parcel() { closeDescriptors(); }

Parcel::Parcel(const Parcel& other)
    : data_(other.data_),
      objects_(other.objects_),
      binders_(other.binders_),
      resolver_(other.resolver_),
      writeError_(other.writeError_),
      position_(other.position_) {
  // Descriptors are duplicated rather than shared, so each parcel closes only its own and neither
  // can close the other's.
  duplicateDescriptors(other);
}

// Taking the descriptors and their count with exchange leaves `other` owning none, so its
// destructor closes nothing this parcel now holds.
Parcel::Parcel(Parcel&& other) noexcept
    : data_(std::move(other.data_)),
      objects_(std::move(other.objects_)),
      binders_(std::move(other.binders_)),
      fds_(std::exchange(other.fds_, {})),
      descriptorObjects_(std::exchange(other.descriptorObjects_, 0)),
      resolver_(std::move(other.resolver_)),
      writeError_(other.writeError_),
      position_(other.position_) {}

Parcel& Parcel::operator=(const Parcel& other) {
  if (this != &other) *this = Parcel(other);
  return *this;
}

Parcel& Parcel::operator=(Parcel&& other) noexcept {
  if (this != &other) {
    closeDescriptors();
    data_ = std::move(other.data_);
    objects_ = std::move(other.objects_);
    binders_ = std::move(other.binders_);
    resolver_ = std::move(other.resolver_);
    fds_ = std::exchange(other.fds_, {});
    descriptorObjects_ = std::exchange(other.descriptorObjects_, 0);
    writeError_ = other.writeError_;
    position_ = other.position_;
  }
  return *this;
}

void Parcel::closeDescriptors() {
  for (int fd : fds_) UniqueFd closing(fd);
  fds_.clear();
}

void Parcel::duplicateDescriptors(const Parcel& other) {
  descriptorObjects_ = other.descriptorObjects_;
  for (int fd : other.fds_) {
    const int copy = duplicateAboveStandard(fd);
    // A copy without one of its descriptors is not the parcel it copies: it
    // is never sent, and reads the missing one as nothing.
    if (copy < 0) {
      fail(NO_MEMORY);
      // Closing the copies already made leaves fds_ empty while descriptorObjects_ keeps the
      // original count, so no descriptor object finds its descriptor.
      closeDescriptors();
      return;
    }
    fds_.push_back(copy);
  }
}

void Parcel::recordObject(const uint8_t* at) {
  // Offsets stay ascending because objects are only ever appended; the
  // offset fits because the data is capped at kMaxDataSize.
  objects_.push_back(static_cast<uint32_t>(at - data_.data()));
  binders_.emplace_back();
}

status_t Parcel::fail(status_t status) {
  if (writeError_ == OK) writeError_ = status;
  return status;
}

status_t Parcel::grow(size_t bytes, uint8_t** at) {
  if (writeError_ != OK) return writeError_;
  // Received data may end mid-word; new values still start on a word.
  const size_t start = padTo4(data_.size());
  // Written as a subtraction so the check itself cannot overflow; a refusal also marks the parcel
  // failed, so all later writes return TOO_LARGE.
  if (start > kMaxDataSize || bytes > kMaxDataSize - start) return fail(TOO_LARGE);
  data_.resize(start + bytes, 0);
  *at = data_.data() + start;
  return OK;
}

const uint8_t* Parcel::readInPlace(size_t bytes) const {
  // The position may be past the end, so it is compared first and the subtraction cannot wrap.
  if (position_ > data_.size() || bytes > data_.size() - position_) return nullptr;
  if (overlapsObject(*this, position_, position_ + bytes)) return nullptr;
  const uint8_t* at = data_.data() + position_;
  position_ += bytes;
  return at;
}

status_t Parcel::writeUint32(uint32_t value) {
  uint8_t* at = nullptr;
  status_t status = grow(4, &at);
  if (status != OK) return status;
  storeLe32(at, value);
  return OK;
}

status_t Parcel::writeInt32(int32_t value) { return writeUint32(toUint32(value)); }

status_t Parcel::writeInt64(int64_t value) {
  const auto bits = static_cast<uint64_t>(value);
  uint8_t* at = nullptr;
  status_t status = grow(8, &at);
  if (status != OK) return status;
  storeLe32(at, static_cast<uint32_t>(bits));
  storeLe32(at + 4, static_cast<uint32_t>(bits >> 32));
  return OK;
}

status_t Parcel::writeBool(bool value) { return writeInt32(value ? 1 : 0); }

status_t Parcel::writeByteArray(const std::vector<uint8_t>& bytes) {
  if (writeError_ != OK) return writeError_;
  // Bounds the arithmetic below and keeps the length a non-negative int32.
  if (bytes.size() > kMaxDataSize) return fail(TOO_LARGE);
  uint8_t* at = nullptr;
  // E.g. 5 bytes take 12: the length, the bytes and three zero padding bytes.
  status_t status = grow(4 + padTo4(bytes.size()), &at);
  if (status != OK) return status;
  storeLe32(at, static_cast<uint32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), at + 4);
  return OK;
}

status_t Parcel::writeFixedBytes(const uint8_t* bytes, size_t size) {
  if (writeError_ != OK) return writeError_;
  if (size > kMaxDataSize) return fail(TOO_LARGE);
  uint8_t* at = nullptr;
  status_t status = grow(padTo4(size), &at);
  if (status != OK) return status;
  std::copy(bytes, bytes + size, at);
  return OK;
}

status_t Parcel::writeUtf8AsString16(std::string_view text) {
  if (writeError_ != OK) return writeError_;
  std::u16string units;
  // Text that is not well-formed UTF-8 fails the parcel with BAD_VALUE.
  if (!utf8ToUtf16Exact(text, &units)) return fail(BAD_VALUE);
  return writeString16(String16(std::move(units)));
}

status_t Parcel::writeNullString16() { return writeInt32(-1); }

status_t Parcel::writeString16(const String16& text) {
  const size_t units = text.size();
  if (writeError_ != OK) return writeError_;
  // Bounds the arithmetic below and keeps the length a non-negative int32.
  if (units > kMaxDataSize) return fail(TOO_LARGE);
  uint8_t* at = nullptr;
  // Length in UTF-16 units, the units little-endian, a zero terminator, then padding; e.g. "ab"
  // takes 4 + padTo4(6) = 12 bytes.
  status_t status = grow(4 + padTo4((units + 1) * 2), &at);
  if (status != OK) return status;
  storeLe32(at, static_cast<uint32_t>(units));
  uint8_t* unit = at + 4;
  for (size_t i = 0; i < units; ++i) {
    unit[2 * i] = static_cast<uint8_t>(text[i]);
    unit[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  // The terminator and padding are already zero from grow().
  return OK;
}

status_t Parcel::writeInterfaceToken(const String16& descriptor) {
  return writeString16(descriptor);
}

status_t Parcel::readUint32(uint32_t* value) const {
  const uint8_t* at = readInPlace(4);
  // Fewer than 4 bytes available gives NOT_ENOUGH_DATA; with enough bytes the only refusal left is
  // an overlapping object, BAD_TYPE.
  if (at == nullptr) return dataAvail() < 4 ? NOT_ENOUGH_DATA : BAD_TYPE;
  *value = loadLe32(at);
  return OK;
}

status_t Parcel::readInt32(int32_t* value) const {
  uint32_t raw = 0;
  status_t status = readUint32(&raw);
  if (status == OK) *value = toInt32(raw);
  return status;
}

status_t Parcel::readInt64(int64_t* value) const {
  const uint8_t* at = readInPlace(8);
  if (at == nullptr) return dataAvail() < 8 ? NOT_ENOUGH_DATA : BAD_TYPE;
  *value = static_cast<int64_t>(loadLe32(at) | static_cast<uint64_t>(loadLe32(at + 4)) << 32);
  return OK;
}

status_t Parcel::readBool(bool* value) const {
  const size_t start = position_;
  uint32_t word = 0;
  if (status_t status = readUint32(&word); status != OK) return status;
  // Only 0 and 1 are booleans; any other word rewinds so the caller can read it as something else.
  if (word > 1) {
    position_ = start;
    return BAD_VALUE;
  }
  *value = word == 1;
  return OK;
}

status_t Parcel::readFixedBytes(uint8_t* bytes, size_t size) const {
  // Checking size first keeps padTo4 from overflowing; the read consumes the padding too, so the
  // position stays on a word.
  if (size > kMaxDataSize || padTo4(size) > dataAvail()) return NOT_ENOUGH_DATA;
  const uint8_t* at = readInPlace(padTo4(size));
  if (at == nullptr) return BAD_TYPE;
  std::copy(at, at + size, bytes);
  return OK;
}

status_t Parcel::readByteArray(std::vector<uint8_t>* bytes) const {
  const size_t start = position_;
  int32_t length = 0;
  if (status_t status = readInt32(&length); status != OK) return status;
  if (length < 0) {
    position_ = start;
    return BAD_VALUE;
  }
  const size_t size = static_cast<size_t>(length);
  // Measured before readInPlace so that short data is NOT_ENOUGH_DATA and an overlapping object
  // BAD_TYPE, each undoing the length read.
  if (padTo4(size) > dataAvail()) {
    position_ = start;
    return NOT_ENOUGH_DATA;
  }
  const uint8_t* at = readInPlace(padTo4(size));
  if (at == nullptr) {
    position_ = start;
    return BAD_TYPE;
  }
  bytes->assign(at, at + size);
  return OK;
}

int32_t Parcel::readInt32() const {
  int32_t value = 0;
  return readInt32(&value) == OK ? value : 0;
}

status_t Parcel::readNullableString16(std::optional<String16>* text) const {
  const size_t start = position_;
  int32_t length = 0;
  status_t status = readInt32(&length);
  if (status != OK) return status;
  // -1 is the null string of writeNullString16; any other negative length is refused.
  if (length == -1) {
    text->reset();
    return OK;
  }
  if (length < 0) {
    position_ = start;
    return BAD_VALUE;
  }
  // length < 2^31, so the product cannot overflow a 64-bit size_t.
  const size_t units = static_cast<size_t>(length);
  const size_t bytes = padTo4((units + 1) * 2);
  if (bytes > dataAvail()) {
    position_ = start;
    return NOT_ENOUGH_DATA;
  }
  const uint8_t* at = readInPlace(bytes);
  if (at == nullptr) {
    position_ = start;
    return BAD_TYPE;
  }
  // The terminator must be zero; e.g. length 2 reads 8 bytes, the units in bytes 0 to 3 and the
  // terminator in bytes 4 and 5.
  if (at[2 * units] != 0 || at[2 * units + 1] != 0) {
    position_ = start;
    return BAD_VALUE;
  }
  std::u16string decoded(units, u'\0');
  for (size_t i = 0; i < units; ++i) {
    decoded[i] = static_cast<char16_t>(at[2 * i] | at[2 * i + 1] << 8);
  }
  text->emplace(std::move(decoded));
  return OK;
}

status_t Parcel::readString16(String16* text) const {
  std::optional<String16> read;
  status_t status = readNullableString16(&read);
  if (status != OK) return status;
  *text = read ? std::move(*read) : String16();
  return OK;
}

status_t Parcel::readNullableUtf8FromString16(std::optional<std::string>* text) const {
  const size_t start = position_;
  std::optional<String16> units;
  if (status_t status = readNullableString16(&units); status != OK) return status;
  if (!units) {
    text->reset();
    return OK;
  }
  std::string utf8;
  if (!utf16ToUtf8Exact(units->view(), &utf8)) {
    // UTF-16 that is not well-formed fails here, and the whole string, length included, is unread
    // again.
    position_ = start;
    return BAD_VALUE;
  }
  *text = std::move(utf8);
  return OK;
}

status_t Parcel::readUtf8FromString16(std::string* text) const {
  std::optional<std::string> read;
  if (status_t status = readNullableUtf8FromString16(&read); status != OK) return status;
  *text = read ? std::move(*read) : std::string();
  return OK;
}

String16 Parcel::readString16() const {
  String16 text;
  return readString16(&text) == OK ? text : String16();
}

bool Parcel::enforceInterface(const String16& descriptor) const {
  String16 token;
  // False both when no string reads and when it differs; a mismatched token stays consumed.
  return readString16(&token) == OK && token == descriptor;
}

status_t Parcel::setData(const uint8_t* bytes, size_t size, const std::vector<uint32_t>& objects) {
  if (size > kMaxDataSize) {
    freeData();
    return TOO_LARGE;
  }
  // Each object takes at least kMinObjectSize bytes, so more offsets than fit are refused; every
  // refusal leaves the parcel emptied by freeData.
  if ((bytes == nullptr && size != 0) || objects.size() > size / kMinObjectSize) {
    freeData();
    return BAD_VALUE;
  }
  // Copies first: the arguments may point into this parcel.
  std::vector<uint8_t> newData(bytes, bytes + size);
  std::vector<uint32_t> newObjects(objects);
  // freeData also detaches the resolver and resets the descriptor count, so a resolver must be
  // attached after setData and the loop below counts from zero.
  freeData();
  data_ = std::move(newData);
  objects_ = std::move(newObjects);
  // All binder slots start null, so every reference read from received data goes to the resolver.
  binders_.assign(objects_.size(), nullptr);
  size_t end = 0;  // where the previous object ends
  // Each object must start on a word, at or after the end of the one before, and decode; e.g.
  // objects at 0 and 4 with an 8-byte first object fail since 4 < 8. Descriptor objects must carry
  // indices 0, 1, 2 in order, at most kMaxFileDescriptors of them.
  for (uint32_t offset : objects_) {
    FlatObject object;
    size_t objectSize = 0;
    // Descriptors are numbered in the order of their objects, so that each
    // one that travels with the data is named exactly once.
    if (offset % kAlign != 0 || offset < end ||
        ParcelObjects::decodeAt(*this, offset, &object, &objectSize) != OK ||
        (object.kind == FlatObject::Kind::kFileDescriptor &&
         (object.descriptorIndex != descriptorObjects_++ ||
          descriptorObjects_ > kMaxFileDescriptors))) {
      freeData();
      return BAD_VALUE;
    }
    end = offset + objectSize;
  }
  // fds_ stays empty here, so reading a descriptor object from this data gives NO_INIT.
  return OK;
}

void Parcel::freeData() {
  data_ = {};
  objects_ = {};
  binders_ = {};
  resolver_.clear();
  closeDescriptors();
  descriptorObjects_ = 0;
  writeError_ = OK;
  position_ = 0;
}

status_t Parcel::writeFileDescriptor(int fd) {
  if (writeError_ != OK) return writeError_;
  // A parcel holding descriptor objects without their descriptors, as setData leaves one, is
  // refused here because fds_ and the object count disagree.
  if (fds_.size() != descriptorObjects_) return fail(INVALID_OPERATION);
  if (fds_.size() >= kMaxFileDescriptors) return fail(TOO_LARGE);
  // The caller keeps its own descriptor; the copy is closed again if growing fails.
  UniqueFd copy(duplicateAboveStandard(fd));
  if (!copy) return fail(errno == EBADF ? BAD_VALUE : NO_MEMORY);
  uint8_t* at = nullptr;
  if (status_t status = grow(kMinObjectSize, &at); status != OK) return status;
  storeLe32(at, static_cast<uint32_t>(FlatObject::Kind::kFileDescriptor));
  // The index is the count already held, numbering descriptors 0, 1, 2 in write order, the order
  // setData requires.
  storeLe32(at + 4, static_cast<uint32_t>(fds_.size()));
  recordObject(at);
  fds_.push_back(copy.release());
  ++descriptorObjects_;
  return OK;
}

status_t Parcel::readFileDescriptor(int* fd) const {
  const auto found = std::lower_bound(objects_.begin(), objects_.end(), position_);
  if (found == objects_.end() || *found != position_) return BAD_TYPE;
  FlatObject object;
  size_t size = 0;
  if (ParcelObjects::decodeAt(*this, position_, &object, &size) != OK ||
      object.kind != FlatObject::Kind::kFileDescriptor) {
    return BAD_TYPE;
  }
  if (object.descriptorIndex >= fds_.size()) return NO_INIT;
  *fd = fds_[object.descriptorIndex];
  position_ += size;
  return OK;
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
  if (writeError_ != OK) return writeError_;
  FlatBinder flat;
  if (binder) {
    // A binder whose flatten is IBinder's default fails with BAD_TYPE and cannot be written; a
    // null binder is written as a default FlatBinder.
    if (status_t status = binder->flatten(&flat); status != OK) return fail(status);
  }
  if (status_t status = ParcelObjects::write(this, flat); status != OK) return status;
  // Keeping the written binder lets a read of this parcel, or of a copy of it, return it without
  // the resolver.
  binders_.back() = binder;
  return OK;
}

status_t Parcel::readStrongBinder(sp<IBinder>* binder) const {
  const size_t position = position_;
  FlatBinder flat;
  size_t index = 0;
  if (status_t status = ParcelObjects::read(*this, &flat, &index); status != OK) return status;
  if (flat.kind == FlatBinder::Kind::kNull) {
    *binder = nullptr;
    return OK;
  }
  if (binders_[index]) {
    *binder = binders_[index];
    return OK;
  }
  const status_t status = resolver_ ? resolver_->resolve(flat, binder) : NO_INIT;
  // Only a failed resolution rewinds, so the reference can be read again.
  if (status != OK) position_ = position;
  return status;
}

}  // namespace vornix
