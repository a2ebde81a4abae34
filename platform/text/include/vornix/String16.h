#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornix {

// A UTF-16 string: the form in which names, descriptors and string arguments
// cross process boundaries. Holds code units only; it does not require them
// to be well-formed UTF-16. A value type, not thread-safe for concurrent
// mutation.
class String16 {
 public:
  String16() = default;
  // Decodes UTF-8: every byte that is not part of a valid UTF-8 sequence
  // (stray continuation bytes, truncated or overlong sequences, encoded
  // surrogates, values above U+10FFFF) becomes one U+FFFD; characters above
  // U+FFFF become surrogate pairs.
  explicit String16(const char* utf8);
  String16(const char* utf8, size_t length);
  String16(const char16_t* units, size_t count) : units_(units, count) {}
  explicit String16(std::u16string units) : units_(std::move(units)) {}

  // Length in code units, without any terminator.
  size_t size() const { return units_.size(); }
  bool empty() const { return units_.empty(); }
  char16_t operator[](size_t index) const { return units_[index]; }
  // The code units, followed by a zero unit.
  const char16_t* data() const { return units_.c_str(); }
  std::u16string_view view() const { return units_; }

  void append(const String16& other) { units_ += other.units_; }

  friend bool operator==(const String16&, const String16&) = default;

 private:
  std::u16string units_;
};

}  // namespace vornix
