#include "Numbers.h"

namespace vornix::tool {

namespace {

// The C locale's white space, spelled out so that neither the locale nor the
// signedness of char can change what is skipped.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int32_t parseInt32(const char* text) {
  if (text == nullptr) return 0;
  while (isSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Unsigned arithmetic wraps by definition; that is the modulo 2^32.
  uint32_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10u + static_cast<uint32_t>(*text - '0');
  }
  const uint32_t bits = negative ? 0u - magnitude : magnitude;
  return static_cast<int32_t>(bits);  // modular since C++20
}

}  // namespace vornix::tool
