#include "Utf.h"

#include <cstdint>

namespace vornix {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Decodes one complete, valid sequence at the front of `bytes`. Returns its
// length, or 0 when the first byte does not start one. The allowed range of
// the second byte is what rules out overlongs, surrogates and values above
// U+10FFFF.
size_t decodeOne(std::string_view bytes, char32_t* codePoint) {
  const auto lead = static_cast<uint8_t>(bytes[0]);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  size_t length = 0;
  uint8_t secondLow = 0x80;
  uint8_t secondHigh = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  const auto second = static_cast<uint8_t>(bytes[1]);
  if (second < secondLow || second > secondHigh) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    if (!isContinuation(byte)) return 0;
    value = (value << 6) | (byte & 0x3Fu);
  }
  *codePoint = value;
  return length;
}

void appendUtf8Char(char32_t codePoint, std::string* out) {
  auto put = [out](char32_t bits) {
    out->push_back(static_cast<char>(static_cast<uint8_t>(bits)));
  };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void appendUtf16Char(char32_t codePoint, std::u16string* out) {
  if (codePoint < 0x10000) {
    out->push_back(static_cast<char16_t>(codePoint));
  } else {
    const char32_t offset = codePoint - 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
  }
}

// Both directions walk the input once; `strict` makes the first bad
// sequence fail the walk instead of becoming U+FFFD, and keeps zero units.
bool convertUtf8(std::string_view utf8, std::u16string* out, bool strict) {
  out->reserve(out->size() + utf8.size());
  size_t position = 0;
  while (position < utf8.size()) {
    char32_t codePoint = 0;
    const size_t length = decodeOne(utf8.substr(position), &codePoint);
    if (length == 0) {
      if (strict) return false;
      // Resynchronise at the very next byte, so each bad byte is replaced
      // on its own and a valid sequence right after it survives.
      out->push_back(kReplacement);
      ++position;
      continue;
    }
    position += length;
    appendUtf16Char(codePoint, out);
  }
  return true;
}

bool convertUtf16(std::u16string_view utf16, std::string* out, bool strict) {
  out->reserve(out->size() + utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    // Zero bytes would cut C strings short; the exact form keeps them.
    if (unit == 0 && !strict) continue;
    if (isHighSurrogate(unit) && i + 1 < utf16.size() && isLowSurrogate(utf16[i + 1])) {
      const char32_t high = unit - 0xD800u;
      const char32_t low = utf16[i + 1] - 0xDC00u;
      appendUtf8Char(0x10000 + ((high << 10) | low), out);
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      if (strict) return false;
      appendUtf8Char(kReplacement, out);
    } else {
      appendUtf8Char(unit, out);
    }
  }
  return true;
}

}  // namespace

void appendUtf8AsUtf16(std::string_view utf8, std::u16string* out) {
  convertUtf8(utf8, out, false);
}

void appendUtf16AsUtf8(std::u16string_view utf16, std::string* out) {
  convertUtf16(utf16, out, false);
}

size_t validUtf8Length(std::string_view utf8) {
  size_t position = 0;
  char32_t ignored = 0;
  while (position < utf8.size()) {
    const size_t length = decodeOne(utf8.substr(position), &ignored);
    if (length == 0) break;
    position += length;
  }
  return position;
}

bool utf8ToUtf16Exact(std::string_view utf8, std::u16string* out) {
  out->clear();
  return convertUtf8(utf8, out, true);
}

bool utf16ToUtf8Exact(std::u16string_view utf16, std::string* out) {
  out->clear();
  return convertUtf16(utf16, out, true);
}

}  // namespace vornix
