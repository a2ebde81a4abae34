// CallArguments: turns the typed arguments of "vornix call" into the request
// parcel. A pure function of the words and the parcel, so that it can be
// driven by tests and fuzzers without a process or a service:
//   i32 INT    an int32 (read as Numbers reads it)
//   s16 STR    a UTF-16 string
//   null       a null binder
//   intent F*  an intent record (see Intent.h)
// The value after i32 or s16 is taken whatever it spells, keywords included.
#pragma once

#include <optional>

#include "vornix/Parcel.h"
#include "vornix/String8.h"

namespace vornix::tool {

// Writes the arguments from argv[cursor] on into `request`. Stops at the
// first bad argument and returns its diagnostic (without the "vornix: "
// prefix), leaving cursor at the bad word (or at argc when a value is
// missing); returns nothing when all were written and cursor is argc.
// What was written before a bad argument stays in `request`.
std::optional<String8> writeCallArguments(int argc, char* const* argv, int& cursor,
                                          Parcel& request);

}  // namespace vornix::tool
