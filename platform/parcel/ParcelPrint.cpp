#include <cstdint>

#include "ParcelObjects.h"
#include "vornix/Parcel.h"
#include "vornix/TextOutput.h"

namespace vornix {

namespace {

constexpr size_t kRowBytes = 16;
// Four words of 8 digits with a space between them.
constexpr size_t kWordsWidth = 4 * 8 + 3;

// Collects one line at a time; no line of the text form comes near its size.
class LineBuffer {
 public:
  void add(const char* text) {
    while (*text != '\0' && length_ < sizeof bytes_) bytes_[length_++] = *text++;
  }
  void addChar(char c) {
    if (length_ < sizeof bytes_) bytes_[length_++] = c;
  }
  // At least `digits` hex digits, more when the value needs them.
  void addHex(uint64_t value, int digits) {
    char piece[16];
    int count = 0;
    do {
      piece[count++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while ((value != 0 || count < digits) && count < 16);
    while (count > 0) addChar(piece[--count]);
  }
  void addDecimal(uint64_t value) {
    char piece[20];
    int count = 0;
    do {
      piece[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) addChar(piece[--count]);
  }
  size_t length() const { return length_; }
  void writeTo(TextOutput& out) {
    out.writeText(bytes_, length_);
    length_ = 0;
  }

 private:
  char bytes_[256];
  size_t length_ = 0;
};

// Offsets share one width so that the rows and object lines line up.
int offsetDigits(size_t dataSize) {
  int digits = 4;
  size_t last = dataSize == 0 ? 0 : dataSize - 1;
  for (size_t limit = 0x10000; last >= limit && digits < 16; limit <<= 4) ++digits;
  return digits;
}

void addWords(LineBuffer& line, const uint8_t* bytes, size_t count) {
  const size_t start = line.length();
  for (size_t i = 0; i < count; i += 4) {
    if (i != 0) line.addChar(' ');
    const size_t n = count - i < 4 ? count - i : 4;
    // A word is shown as its little-endian value, so a partial last word
    // marks its missing high bytes with dots.
    for (size_t missing = n; missing < 4; ++missing) line.add("..");
    for (size_t b = n; b > 0; --b) line.addHex(bytes[i + b - 1], 2);
  }
  while (line.length() - start < kWordsWidth) line.addChar(' ');
}

void addCharacters(LineBuffer& line, const uint8_t* bytes, size_t count) {
  line.addChar('\'');
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = bytes[i];
    line.addChar(c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.');
  }
  line.addChar('\'');
}

}  // namespace

void Parcel::print(TextOutput& out, uint32_t /*flags*/) const {
  const size_t size = dataSize();
  const int digits = offsetDigits(size);
  LineBuffer line;
  line.add("Parcel(");
  line.addDecimal(size);
  line.add(size == 1 ? " byte, " : " bytes, ");
  line.addDecimal(objects_.size());
  line.add(objects_.size() == 1 ? " object)" : " objects)");
  line.writeTo(out);

  for (size_t row = 0; row < size; row += kRowBytes) {
    const size_t count = size - row < kRowBytes ? size - row : kRowBytes;
    line.add("\n  0x");
    line.addHex(row, digits);
    line.add(": ");
    addWords(line, data_.data() + row, count);
    line.add("  ");
    addCharacters(line, data_.data() + row, count);
    line.writeTo(out);
  }

  for (uint32_t offset : objects_) {
    line.add("\n  object at 0x");
    line.addHex(offset, digits);
    line.add(": ");
    FlatObject object;
    size_t objectSize = 0;
    if (ParcelObjects::decodeAt(*this, offset, &object, &objectSize) != OK) {
      line.add("invalid object");
    } else if (object.kind == FlatObject::Kind::kNullBinder) {
      line.add("null binder");
    } else if (object.kind == FlatObject::Kind::kFileDescriptor) {
      line.add("file descriptor ");
      line.addDecimal(object.descriptorIndex);
    } else {
      line.add("binder ");
      for (uint8_t byte : object.binder.identity.bytes) line.addHex(byte, 2);
      line.add(" of peer ");
      for (uint8_t byte : object.binder.peer.id) line.addHex(byte, 2);
    }
    line.writeTo(out);
  }
}

}  // namespace vornix
