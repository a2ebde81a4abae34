#include "vornix/String8.h"

#include <cstring>

#include "Utf.h"
#include "vornix/String16.h"

namespace vornix {

void String8::append(const char* text) {
  if (text != nullptr) bytes_.append(text, std::strlen(text));
}

void String8::append(const char* text, size_t length) {
  if (text == nullptr) return;
  // Copy the runs between zero bytes, not byte by byte.
  const char* end = text + length;
  while (text < end) {
    const auto* zero =
        static_cast<const char*>(std::memchr(text, 0, static_cast<size_t>(end - text)));
    const char* runEnd = zero != nullptr ? zero : end;
    bytes_.append(text, static_cast<size_t>(runEnd - text));
    text = runEnd == end ? end : runEnd + 1;
  }
}

void String8::appendUtf16(const String16& text) {
  // The codec never emits a zero byte, so the invariant holds.
  appendUtf16AsUtf8(text.view(), &bytes_);
}

}  // namespace vornix
