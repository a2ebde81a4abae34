// Helpers shared by the fuzz targets: a check that aborts (so libFuzzer
// keeps the input), and a cursor over the input that never reads past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vornix::fuzz {

[[noreturn]] inline void checkFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace vornix::fuzz

// A macro so that the message names the condition and the line.
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) ::vornix::fuzz::checkFailed(#condition, __FILE__, __LINE__);                 \
  } while (0)

namespace vornix::fuzz {

// Reads the input front to back; past the end every read yields zeros, so a
// short input is still a complete, if dull, program.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }
  size_t remaining() const { return size_ - position_; }

  uint8_t u8() { return empty() ? 0 : data_[position_++]; }
  uint16_t le16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | u8() << 8);
  }
  uint32_t le32() {
    const uint32_t low = le16();
    return low | static_cast<uint32_t>(le16()) << 16;
  }
  // Up to `count` bytes, fewer when the input ends first.
  const uint8_t* bytes(size_t count, size_t* got) {
    *got = count < remaining() ? count : remaining();
    const uint8_t* at = data_ + position_;
    position_ += *got;
    return at;
  }
  // A string of at most 255 bytes, length first.
  std::string shortString() {
    size_t got = 0;
    const uint8_t* at = bytes(u8(), &got);
    return std::string(reinterpret_cast<const char*>(at), got);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace vornix::fuzz
