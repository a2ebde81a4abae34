#pragma once

#include <getopt.h>

#include <string>
#include <vector>

#include "vornix/ServiceRuntime.h"

namespace vornix {

// The command-line options that every serving program of the platform (the
// service manager, the demo services) shares: its connection limits and how
// long a frame may take to arrive. One parser, so that the programs spell
// and check them alike. Part of the programs, not of the library.
//
//   --max-connections N           all connections (default 4096)
//   --max-connections-per-uid N   connections of one uid other than root
//                                 and the program's own (default 256)
//   --frame-timeout SECONDS       for one frame to arrive whole (default 5)
//   --poll-window MICROSECONDS    asking for more before sleeping (default 50)
//   --busy-per-uid MILLISECONDS   of every 100 ms, serving one uid other than
//                                 root and the program's own (default 25)

// getopt_long codes of the shared options; a program's own codes stay below.
inline constexpr int kFirstServingOption = 0x1000;

// `own` (ending in the all-zero entry) with the shared options added.
std::vector<option> withServingOptions(const option* own);
// True when getopt_long's `code` is a shared option; then `value` is applied
// to `options`, or `error` says why it is invalid.
bool isServingOption(int code);
bool applyServingOption(int code, const char* value, ServiceRuntime::Options* options,
                        std::string* error);
// A decimal count from `least` to `most` and nothing else (no sign, no
// trailing text), as the programs' options take them.
bool parseCount(const char* text, size_t least, size_t most, size_t* value);
// Their lines of a --help text.
const char* servingOptionsHelp();

}  // namespace vornix
