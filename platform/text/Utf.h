#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornix {

// The one UTF-8 <-> UTF-16 codec of the platform. Pure functions.

// Decodes UTF-8 into UTF-16 code units, appended to `out`. Each byte that is
// not part of a valid sequence (stray continuation byte, truncated or
// overlong sequence, encoded surrogate, value above U+10FFFF) becomes one
// U+FFFD; characters above U+FFFF become surrogate pairs.
void appendUtf8AsUtf16(std::string_view utf8, std::u16string* out);

// Encodes UTF-16 code units as UTF-8, appended to `out`: a surrogate pair
// becomes its one character, a lone surrogate becomes U+FFFD, and a zero unit
// adds nothing.
void appendUtf16AsUtf8(std::u16string_view utf16, std::string* out);

// The length of the longest prefix of `utf8` that is well-formed UTF-8.
size_t validUtf8Length(std::string_view utf8);

// The exact forms, for text that must arrive as it was sent: false, with
// `out` unspecified, when the input is not well-formed (any sequence that
// the lenient forms above would replace, or a lone surrogate). Zero bytes
// and zero units are kept. `out` is replaced, not appended to.
bool utf8ToUtf16Exact(std::string_view utf8, std::u16string* out);
bool utf16ToUtf8Exact(std::u16string_view utf16, std::string* out);

}  // namespace vornix
