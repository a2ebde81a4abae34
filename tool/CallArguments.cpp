/*
 * Writes the words after a call's code into the request parcel, one keyword and its value at a
 * time, advancing the caller's cursor as it goes.
 */
#include "CallArguments.h"

#include <cstring>

#include "Intent.h"
#include "Numbers.h"
#include "vornix/IBinder.h"
#include "vornix/String16.h"

namespace vornix::tool {

namespace {

// Joins two C strings into one diagnostic; the second defaults to empty for messages that quote no
// word.
String8 message(const char* first, const char* second = "") {
  String8 text(first);
  text.append(second);
  return text;
}

}  // namespace

// Write failures (a request past Parcel::kMaxDataSize) are not diagnosed
// here: the parcel keeps what fitted and the transaction reports the rest.
std::optional<String8> writeCallArguments(int argc, char* const* argv, int& cursor,
                                          Parcel& request) {
  while (cursor < argc) {
    const char* word = argv[cursor];
    if (std::strcmp(word, "i32") == 0) {
      // The keyword is consumed before the check, so a missing value leaves cursor at argc.
      if (++cursor >= argc) return message("no integer supplied for 'i32'");
      static_cast<void>(request.writeInt32(parseInt32(argv[cursor++])));
    } else if (std::strcmp(word, "s16") == 0) {
      if (++cursor >= argc) return message("no string supplied for 's16'");
      static_cast<void>(request.writeString16(String16(argv[cursor++])));
    } else if (std::strcmp(word, "null") == 0) {
      ++cursor;
      static_cast<void>(request.writeStrongBinder(nullptr));
    } else if (std::strcmp(word, "intent") == 0) {
      ++cursor;
      // parseIntent moves cursor past the fields itself, and the loop resumes at the first word
      // that is not a field.
      static_cast<void>(writeIntent(request, parseIntent(argc, argv, cursor)));
    } else {
      // cursor is not advanced, so it stays on the unknown word.
      return message("unknown option ", word);
    }
  }
  return std::nullopt;
}

}  // namespace vornix::tool
