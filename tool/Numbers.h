// Numbers: reads the decimal integers of the command line (transaction codes,
// i32 arguments, intent launch flags), the way the tool has always read them:
// leading white space, an optional sign, digits up to the first other
// character, 0 when there is no number at all. Values out of range wrap
// modulo 2^32 instead of being undefined, so "-1" and "4294967295" name the
// same 32-bit value.
#pragma once

#include <cstdint>

namespace vornix::tool {

// Null reads as 0.
int32_t parseInt32(const char* text);

}  // namespace vornix::tool
