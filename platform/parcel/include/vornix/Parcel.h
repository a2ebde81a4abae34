#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornix/IBinder.h"
#include "vornix/RefBase.h"
#include "vornix/Status.h"
#include "vornix/String16.h"

namespace vornix {

class BinderResolver;
class TextOutput;

// A message buffer: the request or the reply of one transaction.
//
// Values are appended with the write operations and read back, in the same
// order, with the read operations, which advance a read position. The byte
// encoding (little-endian, every value 4-byte aligned) is described in
// docs/WIRE.md. Every read is bounds-checked: reading past the end, or a value
// of another kind than the one asked for, returns an error status (or the
// documented empty value) and leaves the read position where it was.
//
// Binder references and file descriptors are kept as objects inside the
// data; the parcel records where each one starts so that only real objects
// are ever read as binders or descriptors. A reference written here reads
// back as the very binder written; one that arrived from another process is
// resolved by the IPC context that received the parcel. The parcel owns the
// descriptors it carries and closes them when it goes; a copy of a parcel
// holds duplicates of them.
//
// A value type; not thread-safe.
class Parcel {
 public:
  // The largest parcel that can be sent in one transaction.
  static constexpr size_t kMaxDataSize = 1000 * 1024;
  // The most file descriptors one parcel carries: what one message of a
  // Unix socket can pass.
  static constexpr size_t kMaxFileDescriptors = 253;

  Parcel();
  ~Parcel();
  Parcel(const Parcel& other);
  Parcel(Parcel&& other) noexcept;
  Parcel& operator=(const Parcel& other);
  Parcel& operator=(Parcel&& other) noexcept;

  // --- writing (each returns OK, or TOO_LARGE when the parcel would outgrow
  // kMaxDataSize, or BAD_VALUE for a value that cannot be encoded). A parcel
  // whose write failed stays failed: every later write is refused with the
  // same status, and the parcel is never sent (writeError) ---
  status_t writeInt32(int32_t value);
  status_t writeUint32(uint32_t value);
  // Two words, the low one first.
  status_t writeInt64(int64_t value);
  // One word, 0 or 1.
  status_t writeBool(bool value);
  // A length word, then the bytes, padded to a word.
  status_t writeByteArray(const std::vector<uint8_t>& bytes);
  // `size` bytes with no length word, padded to a word: for values whose
  // size both sides know, such as a peer's 16 bytes.
  status_t writeFixedBytes(const uint8_t* bytes, size_t size);
  status_t writeString16(const String16& text);
  // UTF-8 text written as a String16; BAD_VALUE when it is not well-formed
  // UTF-8, rather than sending other text than the caller's.
  status_t writeUtf8AsString16(std::string_view text);
  // A null optional string is written as the single 32-bit value -1.
  status_t writeNullString16();
  status_t writeInterfaceToken(const String16& descriptor);
  // A null reference is written as a null object. A local object is written
  // as a reference to this process; that needs a running service
  // runtime (INVALID_OPERATION otherwise).
  status_t writeStrongBinder(const sp<IBinder>& binder);
  // Writes a duplicate of `fd`, which the parcel owns from then on; the
  // caller keeps `fd`. BAD_VALUE for a descriptor that is not open,
  // TOO_LARGE past kMaxFileDescriptors, NO_MEMORY when the process has no
  // descriptor left for the duplicate.
  status_t writeFileDescriptor(int fd);

  // The status of the first write that failed, OK while none has. A failed
  // request is refused by sendTransaction, a failed reply answered by its
  // status; setData and freeData start afresh.
  status_t writeError() const { return writeError_; }

  // --- reading ---
  status_t readInt32(int32_t* value) const;
  status_t readUint32(uint32_t* value) const;
  status_t readInt64(int64_t* value) const;
  // BAD_VALUE for a word other than 0 or 1.
  status_t readBool(bool* value) const;
  // BAD_VALUE for a negative length.
  status_t readByteArray(std::vector<uint8_t>* bytes) const;
  // Exactly `size` bytes, as writeFixedBytes wrote them; `bytes` is left
  // untouched on failure.
  status_t readFixedBytes(uint8_t* bytes, size_t size) const;
  // The next string; a null string reads as an empty one with OK.
  status_t readString16(String16* text) const;
  // As above, but a null string comes back as std::nullopt.
  status_t readNullableString16(std::optional<String16>* text) const;
  // The next string as UTF-8: BAD_VALUE when it is not well-formed UTF-16
  // (a lone surrogate), which has no faithful UTF-8 form. A null string
  // reads as an empty one, or as std::nullopt in the nullable form.
  status_t readUtf8FromString16(std::string* text) const;
  status_t readNullableUtf8FromString16(std::optional<std::string>* text) const;
  // Convenience forms: 0 or an empty string when the read fails.
  int32_t readInt32() const;
  String16 readString16() const;
  // Reads the interface token; true when it names `descriptor`.
  bool enforceInterface(const String16& descriptor) const;
  // The next object as a binder; a null object reads as a null reference.
  // BAD_TYPE when no object starts at the read position; NO_INIT for a
  // reference in bytes that no IPC context received (setData alone).
  status_t readStrongBinder(sp<IBinder>* binder) const;
  // The next object as a file descriptor: the parcel's own, open for as long
  // as the parcel holds it (duplicate it to keep it longer). BAD_TYPE when no
  // descriptor object starts at the read position; NO_INIT for one in bytes
  // that came without their descriptors (setData alone).
  status_t readFileDescriptor(int* fd) const;

  // --- the raw contents ---
  const uint8_t* data() const { return data_.data(); }
  size_t dataSize() const { return data_.size(); }
  size_t dataPosition() const { return position_; }
  void setDataPosition(size_t position) const { position_ = position; }
  size_t dataAvail() const { return position_ < data_.size() ? data_.size() - position_ : 0; }
  // Start offsets of the objects within the data, ascending.
  const std::vector<uint32_t>& objects() const { return objects_; }
  // The descriptors the parcel holds, in the order their objects come.
  const std::vector<int>& fileDescriptors() const { return fds_; }
  // Replaces the contents with received bytes and object offsets, after
  // checking that every offset starts a whole, well-formed object, that
  // objects do not overlap and that descriptor objects are numbered in order.
  // BAD_VALUE (and an empty parcel) otherwise. References in them resolve to
  // nothing until an IPC context is attached, descriptors read as nothing
  // until the connection that carried them hands them over.
  status_t setData(const uint8_t* bytes, size_t size, const std::vector<uint32_t>& objects);
  void freeData();

  // Writes the text form of the parcel (docs/WIRE.md): a head naming the
  // size, then every byte as 32-bit words and as printable characters, then
  // the objects. No newline follows the last line. `flags` is reserved; pass 0.
  void print(TextOutput& out, uint32_t flags = 0) const;

 private:
  friend class ParcelObjects;  // encodes and decodes objects, moves descriptors

  // Records the first failed write; returns `status`.
  status_t fail(status_t status);
  // Notes an object just written at `at`.
  void recordObject(const uint8_t* at);
  void closeDescriptors();
  // Makes this parcel's descriptors duplicates of `other`'s.
  void duplicateDescriptors(const Parcel& other);
  status_t grow(size_t bytes, uint8_t** at);
  const uint8_t* readInPlace(size_t bytes) const;

  std::vector<uint8_t> data_;
  std::vector<uint32_t> objects_;
  // The binder written at each object, so that reading a parcel of this
  // process gives back the very object; null for objects that were received.
  std::vector<sp<IBinder>> binders_;
  // The descriptors the parcel owns, by their objects' order, and how many
  // descriptor objects its data holds (more than fds_ only for data that
  // came without its descriptors).
  std::vector<int> fds_;
  size_t descriptorObjects_ = 0;
  // Resolves received references; null for a parcel no context received.
  // Attaching one is not a change of contents, so const parcels take it too.
  mutable sp<BinderResolver> resolver_;
  status_t writeError_ = OK;
  // Reads advance it on const parcels too: reading is not a change of contents.
  mutable size_t position_ = 0;
};

}  // namespace vornix
