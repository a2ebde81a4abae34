#pragma once

#include <chrono>

namespace vornix {

// Reads a number of seconds, a decimal fraction allowed (such as 0.5), from
// `least` to `most`, into whole milliseconds (rounded to the nearest): the
// one reading of every timeout the platform and its programs take from an
// option or the environment. False, leaving `value` alone, for anything
// else: no number, trailing text, out of range, not a number at all.
bool parseSeconds(const char* text, double least, double most, std::chrono::milliseconds* value);

}  // namespace vornix
