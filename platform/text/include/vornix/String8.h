#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornix {

class String16;

// An 8-bit string for text that is printed. It never holds a zero byte, so
// c_str() always shows the whole text. A value type.
class String8 {
 public:
  String8() = default;
  explicit String8(const char* text) { append(text); }

  // Adds the bytes of a zero-terminated string.
  void append(const char* text);
  // Adds `length` bytes, leaving out any zero byte among them.
  void append(const char* text, size_t length);
  // Adds UTF-16 text encoded as UTF-8: a surrogate pair becomes its one
  // character, a lone surrogate becomes U+FFFD, and a zero unit adds nothing.
  void appendUtf16(const String16& text);

  const char* c_str() const { return bytes_.c_str(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return bytes_; }

  friend bool operator==(const String8&, const String8&) = default;

 private:
  std::string bytes_;
};

}  // namespace vornix
