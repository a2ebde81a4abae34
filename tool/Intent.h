// Intent: the "intent" call argument. The words after it are KEY=VALUE
// fields of an intent record, which is written into the request as:
//   action, data, type       optional strings
//   launchFlags              int32
//   component                optional string
//   0, -1                    int32 each (an empty extras block)
// An optional string is a UTF-16 string, or the int32 -1 when absent.
//
// Fields end at the first word with no key (empty, or nothing but '=');
// the call loop goes on from that word. Unknown keys are skipped, a repeated
// key replaces the earlier value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vornix/Parcel.h"
#include "vornix/Status.h"

namespace vornix::tool {

struct Intent {
  std::optional<std::string> action;
  std::optional<std::string> data;
  std::optional<std::string> type;
  int32_t launchFlags = 0;
  std::optional<std::string> component;
  // Parsed but not part of the record: the record format has no place for them.
  std::vector<std::string> categories;
};

// Reads fields from argv[cursor] on, leaving cursor at the first word that is
// not a field (argc when all were). argv is not modified.
Intent parseIntent(int argc, char* const* argv, int& cursor);

// Writes the record; the first failing write's status, else OK.
status_t writeIntent(Parcel& parcel, const Intent& intent);

// An absent string as -1, else the string as UTF-16.
status_t writeOptionalString(Parcel& parcel, const std::optional<std::string>& text);

}  // namespace vornix::tool
