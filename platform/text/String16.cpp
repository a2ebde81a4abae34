/*
 * Builds String16 values from UTF-8 by passing the bytes to the shared codec, which appends UTF-16
 * units.
 */
#include "vornix/String16.h"

#include <cstring>

#include "Utf.h"

namespace vornix {

String16::String16(const char* utf8) {
  // A null pointer leaves the string empty.
  if (utf8 != nullptr) appendUtf8AsUtf16(std::string_view(utf8, std::strlen(utf8)), &units_);
}

String16::String16(const char* utf8, size_t length) {
  // Exactly `length` bytes are decoded, so any zero byte among them becomes a zero unit.
  if (utf8 != nullptr) appendUtf8AsUtf16(std::string_view(utf8, length), &units_);
}

}  // namespace vornix
