/*
 * Parses the KEY=VALUE words after an intent argument into an Intent and writes that record into a
 * parcel. Each word is split on a private copy with strtok_r: the first piece is the key and the
 * second is the value. A key with no value stores an absent string, an empty list, or 0 for
 * launchFlags.
 */
#include "Intent.h"

#include <cstring>
#include <string.h>  // strtok_r

#include "Numbers.h"
#include "vornix/String16.h"

namespace vornix::tool {

namespace {

// strtok_r writes into what it splits; argv stays as the caller gave it.
std::vector<char> writableCopy(const char* text) {
  // The +1 keeps the terminating zero, which strtok_r needs to find the end.
  return std::vector<char>(text, text + std::strlen(text) + 1);
}

std::optional<std::string> optionalString(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// strtok_r skips runs of commas, so "a,,b" gives two names, a and b.
std::vector<std::string> splitCategories(const char* value) {
  std::vector<std::string> names;
  if (value == nullptr) return names;
  std::vector<char> buffer = writableCopy(value);
  char* save = nullptr;
  for (char* name = strtok_r(buffer.data(), ",", &save); name != nullptr;
       name = strtok_r(nullptr, ",", &save)) {
    names.emplace_back(name);
  }
  return names;
}

}  // namespace

Intent parseIntent(int argc, char* const* argv, int& cursor) {
  Intent intent;
  for (; cursor < argc; ++cursor) {
    std::vector<char> buffer = writableCopy(argv[cursor]);
    char* save = nullptr;
    const char* key = strtok_r(buffer.data(), "=", &save);
    // strtok_r gives null for an empty word or one of only '='; the loop then ends without
    // consuming that word.
    if (key == nullptr) break;
    // Only the first two pieces count: "a=b=c" sets a to b.
    const char* value = strtok_r(nullptr, "=", &save);
    if (std::strcmp(key, "action") == 0) {
      intent.action = optionalString(value);
    } else if (std::strcmp(key, "data") == 0) {
      intent.data = optionalString(value);
    } else if (std::strcmp(key, "type") == 0) {
      intent.type = optionalString(value);
    } else if (std::strcmp(key, "launchFlags") == 0) {
      // A missing value passes null, which parseInt32 reads as 0.
      intent.launchFlags = parseInt32(value);
    } else if (std::strcmp(key, "component") == 0) {
      intent.component = optionalString(value);
    } else if (std::strcmp(key, "categories") == 0) {
      intent.categories = splitCategories(value);
    }
  }
  return intent;
}

status_t writeOptionalString(Parcel& parcel, const std::optional<std::string>& text) {
  if (!text) return parcel.writeInt32(-1);
  return parcel.writeString16(String16(text->data(), text->size()));
}

status_t writeIntent(Parcel& parcel, const Intent& intent) {
  status_t status = OK;
  // Keeps only the first non-OK status; the writes after a failure still run.
  const auto keep = [&status](status_t result) {
    if (status == OK) status = result;
  };
  keep(writeOptionalString(parcel, intent.action));
  keep(writeOptionalString(parcel, intent.data));
  keep(writeOptionalString(parcel, intent.type));
  keep(parcel.writeInt32(intent.launchFlags));
  keep(writeOptionalString(parcel, intent.component));
  keep(parcel.writeInt32(0));
  keep(parcel.writeInt32(-1));
  return status;
}

}  // namespace vornix::tool
