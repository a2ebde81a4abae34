// Parcel over received bytes: setData with arbitrary data and object
// offsets, then a program of reads, repositionings, prints and appends drawn
// from the input. Parcels arrive from other processes, so no input may crash
// the reader, and each documented promise is checked after every step.
//
// Input: count:u8, count offsets (le32), size:le16, size data bytes, then
// the program: one op byte each, some followed by their operand bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "IpcContext.h"
#include "ParcelObjects.h"
#include "RemoteBinder.h"
#include "vornix/IBinder.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"
#include "vornix/TextOutput.h"

namespace vornix::fuzz {
namespace {

struct Range {
  size_t begin;
  size_t end;
};

// The class invariant: objects ascend, are word-aligned, lie inside the
// data, decode, and do not overlap. Returns their byte ranges.
std::vector<Range> checkObjects(const Parcel& parcel) {
  std::vector<Range> ranges;
  size_t end = 0;
  for (uint32_t offset : parcel.objects()) {
    FlatObject object;
    size_t size = 0;
    FUZZ_CHECK(offset % 4 == 0);
    FUZZ_CHECK(offset >= end);
    FUZZ_CHECK(ParcelObjects::decodeAt(parcel, offset, &object, &size) == OK);
    FUZZ_CHECK(size >= 16 && offset + size <= parcel.dataSize());
    ranges.push_back({offset, offset + size});
    end = offset + size;
  }
  return ranges;
}

bool touchesObject(const std::vector<Range>& objects, size_t begin, size_t end) {
  return std::any_of(objects.begin(), objects.end(),
                     [&](const Range& r) { return begin < r.end && r.begin < end; });
}

// Captures what print() writes: a memory file never blocks the writer, so
// output of any length is taken whole.
std::string printed(const Parcel& parcel) {
  static const int fd = memfd_create("parcel-print", 0);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
  {
    TextOutput out(fd, 4096, nullptr);
    parcel.print(out);
    FUZZ_CHECK(out.flush());
  }
  const off_t length = lseek(fd, 0, SEEK_CUR);
  FUZZ_CHECK(length >= 0);
  std::string text(static_cast<size_t>(length), '\0');
  FUZZ_CHECK(pread(fd, text.data(), text.size(), 0) == length);
  return text;
}

void checkPrint(const Parcel& parcel) {
  const size_t position = parcel.dataPosition();
  const std::string text = printed(parcel);
  FUZZ_CHECK(parcel.dataPosition() == position);
  FUZZ_CHECK(text.rfind("Parcel(", 0) == 0);
  FUZZ_CHECK(text.empty() || text.back() != '\n');
  // A head line, a line per 16 bytes, a line per object; nothing unprintable.
  const size_t rows = (parcel.dataSize() + 15) / 16;
  FUZZ_CHECK(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) ==
             rows + parcel.objects().size());
  for (char c : text) FUZZ_CHECK(c == '\n' || (c >= 0x20 && c <= 0x7e));
  // Only valid objects can be in a parcel, so none may print as invalid.
  // (Data rows may show those very characters; only object lines count.)
  size_t objectLines = 0;
  for (size_t at = text.find("\n  object at 0x"); at != std::string::npos;
       at = text.find("\n  object at 0x", at + 1)) {
    const size_t end = std::min(text.find('\n', at + 1), text.size());
    const size_t body = text.find(": ", at);
    FUZZ_CHECK(body < end && text.compare(body, end - body, ": invalid object") != 0);
    ++objectLines;
  }
  FUZZ_CHECK(objectLines == parcel.objects().size());
}

// A string read is only right if writing the same string back produces the
// bytes it was read from (padding aside, which readers ignore).
void checkStringBytes(const Parcel& parcel, size_t begin, size_t end,
                      const std::optional<String16>& text) {
  Parcel again;
  if (text) {
    FUZZ_CHECK(again.writeString16(*text) == OK);
  } else {
    FUZZ_CHECK(again.writeNullString16() == OK);
  }
  FUZZ_CHECK(again.dataSize() == end - begin);
  const size_t meaningful = text ? 4 + 2 * (text->size() + 1) : 4;
  FUZZ_CHECK(std::memcmp(again.data(), parcel.data() + begin, meaningful) == 0);
}

enum Op : uint8_t {
  kReadInt32,
  kReadUint32,
  kReadString16,
  kReadNullableString16,
  kReadInt32Plain,
  kReadString16Plain,
  kEnforceInterface,
  kReadStrongBinder,
  kSetPosition,
  kPrint,
  kWriteInt32,
  kWriteString16,
  kWriteNullBinder,
  kWriteReference,
  kResetFromOwnData,
  kFreeData,
  kOpCount,
};

void run(Parcel& parcel, ByteReader& in) {
  std::vector<Range> objects = checkObjects(parcel);
  // Once a write failed, every later one fails the same way and changes
  // nothing, until the contents start afresh.
  status_t writeError = OK;
  const auto wrote = [&](status_t status, size_t sizeBefore) {
    if (writeError != OK) {
      FUZZ_CHECK(status == writeError && parcel.dataSize() == sizeBefore);
      return false;
    }
    FUZZ_CHECK(status == OK);
    return true;
  };
  for (int steps = 0; !in.empty() && steps < 256; ++steps) {
    const size_t before = parcel.dataPosition();
    const size_t sizeBefore = parcel.dataSize();
    // Reads: OK advances over plain bytes (or exactly one object for a
    // binder) and stays inside the data; any failure leaves the position.
    const auto afterRead = [&](status_t status, bool isObject) {
      const size_t after = parcel.dataPosition();
      FUZZ_CHECK(parcel.dataSize() == sizeBefore);
      if (status != OK) {
        FUZZ_CHECK(after == before);
        return;
      }
      FUZZ_CHECK(after > before && after <= parcel.dataSize());
      if (isObject) {
        FUZZ_CHECK(std::any_of(objects.begin(), objects.end(), [&](const Range& r) {
          return r.begin == before && r.end == after;
        }));
      } else {
        FUZZ_CHECK(!touchesObject(objects, before, after));
      }
    };
    switch (in.u8() % kOpCount) {
      case kReadInt32: {
        int32_t value = 0;
        const status_t status = parcel.readInt32(&value);
        afterRead(status, false);
        if (status == OK) FUZZ_CHECK(parcel.dataPosition() == before + 4);
        break;
      }
      case kReadUint32: {
        uint32_t value = 0;
        const status_t status = parcel.readUint32(&value);
        afterRead(status, false);
        if (status == OK) FUZZ_CHECK(parcel.dataPosition() == before + 4);
        break;
      }
      case kReadString16: {
        String16 text;
        const status_t status = parcel.readString16(&text);
        afterRead(status, false);
        break;
      }
      case kReadNullableString16: {
        std::optional<String16> text;
        const status_t status = parcel.readNullableString16(&text);
        afterRead(status, false);
        if (status == OK) checkStringBytes(parcel, before, parcel.dataPosition(), text);
        break;
      }
      case kReadInt32Plain: {
        // The convenience form is the status form with 0 for failure.
        int32_t expected = 0;
        if (parcel.readInt32(&expected) != OK) expected = 0;
        const size_t expectedPosition = parcel.dataPosition();
        parcel.setDataPosition(before);
        FUZZ_CHECK(parcel.readInt32() == expected);
        FUZZ_CHECK(parcel.dataPosition() == expectedPosition);
        break;
      }
      case kReadString16Plain: {
        String16 expected;
        if (parcel.readString16(&expected) != OK) expected = String16();
        const size_t expectedPosition = parcel.dataPosition();
        parcel.setDataPosition(before);
        FUZZ_CHECK(parcel.readString16() == expected);
        FUZZ_CHECK(parcel.dataPosition() == expectedPosition);
        break;
      }
      case kEnforceInterface: {
        const std::string name = in.shortString();
        const String16 descriptor(name.data(), name.size());
        String16 token;
        const bool readable = parcel.readString16(&token) == OK;
        parcel.setDataPosition(before);
        FUZZ_CHECK(parcel.enforceInterface(descriptor) == (readable && token == descriptor));
        break;
      }
      case kReadStrongBinder: {
        // As a parcel received by a context of this process.
        ParcelObjects::setResolver(parcel, IpcContext::defaultContext());
        sp<IBinder> binder;
        const status_t status = parcel.readStrongBinder(&binder);
        afterRead(status, true);
        if (status == OK) {
          FlatObject object;
          size_t size = 0;
          FUZZ_CHECK(ParcelObjects::decodeAt(parcel, before, &object, &size) == OK);
          FUZZ_CHECK(object.kind != FlatObject::Kind::kFileDescriptor);
          const FlatBinder& flat = object.binder;
          if (flat.kind == FlatBinder::Kind::kNull) {
            FUZZ_CHECK(!binder);
          } else {
            // No runtime runs here, so every reference is a remote one.
            auto* remote = dynamic_cast<RemoteBinder*>(binder.get());
            FUZZ_CHECK(remote != nullptr && dynamic_cast<LocalBinder*>(binder.get()) == nullptr);
            FUZZ_CHECK(remote->reference() == flat);
          }
        }
        break;
      }
      case kSetPosition: {
        // Mostly inside the data, sometimes far past it.
        const uint8_t mode = in.u8();
        const size_t position = mode & 1 ? in.le32() : in.le16() % (parcel.dataSize() + 8);
        parcel.setDataPosition(position);
        FUZZ_CHECK(parcel.dataPosition() == position);
        FUZZ_CHECK(parcel.dataAvail() ==
                   (position < parcel.dataSize() ? parcel.dataSize() - position : 0));
        break;
      }
      case kPrint: checkPrint(parcel); break;
      case kWriteInt32: {
        // Appending after received data that ends mid-word must start on a word.
        const size_t aligned = (sizeBefore + 3) & ~size_t{3};
        if (wrote(parcel.writeInt32(static_cast<int32_t>(in.le32())), sizeBefore)) {
          FUZZ_CHECK(parcel.dataSize() == aligned + 4);
        }
        break;
      }
      case kWriteString16: {
        const std::string text = in.shortString();
        wrote(parcel.writeString16(String16(text.data(), text.size())), sizeBefore);
        break;
      }
      case kWriteNullBinder: wrote(parcel.writeStrongBinder(nullptr), sizeBefore); break;
      case kWriteReference: {
        FlatBinder flat;
        flat.kind = FlatBinder::Kind::kReference;
        flat.identity.bytes[in.u8() % ObjectId::kSize] = in.u8();
        flat.peer.id[in.u8() % Peer::kSize] = in.u8();
        const std::string descriptor = in.shortString();
        flat.descriptor = String16(descriptor.data(), descriptor.size());
        const bool valid = !flat.identity.isZero() && !flat.peer.isManager();
        const size_t count = parcel.objects().size();
        const status_t status = ParcelObjects::write(&parcel, flat);
        if (writeError != OK) {
          wrote(status, sizeBefore);
          break;
        }
        FUZZ_CHECK((status == OK) == valid);
        FUZZ_CHECK(parcel.objects().size() == count + (valid ? 1 : 0));
        if (!valid) writeError = status;
        if (valid) {
          // What was written reads back as the same reference.
          const size_t position = parcel.dataPosition();
          parcel.setDataPosition(parcel.objects().back());
          FlatBinder back;
          FUZZ_CHECK(ParcelObjects::read(parcel, &back) == OK);
          FUZZ_CHECK(back == flat);
          FUZZ_CHECK(parcel.dataPosition() == parcel.dataSize());
          parcel.setDataPosition(position);
        } else {
          FUZZ_CHECK(parcel.dataSize() == sizeBefore);
        }
        break;
      }
      case kResetFromOwnData: {
        // A parcel's own contents are what a receiver gets; they must be
        // accepted, even when passed straight from the parcel itself.
        const std::vector<uint8_t> bytes(parcel.data(), parcel.data() + parcel.dataSize());
        const std::vector<uint32_t> offsets = parcel.objects();
        FUZZ_CHECK(parcel.setData(parcel.data(), parcel.dataSize(), parcel.objects()) == OK);
        writeError = OK;
        FUZZ_CHECK(parcel.dataSize() == bytes.size() && parcel.objects() == offsets);
        FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), parcel.data()));
        FUZZ_CHECK(parcel.dataPosition() == 0);
        break;
      }
      case kFreeData:
        parcel.freeData();
        writeError = OK;
        FUZZ_CHECK(parcel.dataSize() == 0 && parcel.objects().empty() &&
                   parcel.dataPosition() == 0);
        break;
      default: break;
    }
    FUZZ_CHECK(parcel.dataSize() <= Parcel::kMaxDataSize);
    FUZZ_CHECK(parcel.writeError() == writeError);
    objects = checkObjects(parcel);
  }
}

}  // namespace
}  // namespace vornix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vornix;
  using namespace vornix::fuzz;
  ByteReader in(data, size);
  std::vector<uint32_t> offsets(in.u8() % 16);
  for (uint32_t& offset : offsets) offset = in.le32();
  size_t got = 0;
  const uint8_t* bytes = in.bytes(in.le16(), &got);

  Parcel parcel;
  const status_t status = parcel.setData(bytes, got, offsets);
  if (status == OK) {
    FUZZ_CHECK(parcel.dataSize() == got && parcel.objects() == offsets);
    FUZZ_CHECK(got == 0 || std::memcmp(parcel.data(), bytes, got) == 0);
  } else {
    FUZZ_CHECK(status == BAD_VALUE);
    FUZZ_CHECK(parcel.dataSize() == 0 && parcel.objects().empty());
  }
  FUZZ_CHECK(parcel.dataPosition() == 0);
  run(parcel, in);
  return 0;
}
