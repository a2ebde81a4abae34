/*
 * Parses the command-line options that serving programs share, in getopt_long's `option` form,
 * into ServiceRuntime::Options. withServingOptions() joins a program's own table with the shared
 * one. During parsing, a code that isServingOption() accepts goes to applyServingOption(), which
 * checks the value's range, stores it and, on failure, writes a message for the user.
 * servingOptionsHelp() describes the same options.
 */
#include "ServingOptions.h"

#include <cerrno>
#include <cstdlib>

#include "Seconds.h"

namespace vornix {
namespace {

// Codes are consecutive from kFirstServingOption, and isServingOption() tests that range by its
// two ends.
enum Code : int {
  kMaxConnections = kFirstServingOption,
  kMaxConnectionsPerUid,
  kFrameTimeout,
  kPollWindow,
  kBusyPerUid,
};

// No terminating entry: withServingOptions() adds one after these.
constexpr option kShared[] = {
    {"max-connections", required_argument, nullptr, kMaxConnections},
    {"max-connections-per-uid", required_argument, nullptr, kMaxConnectionsPerUid},
    {"frame-timeout", required_argument, nullptr, kFrameTimeout},
    {"poll-window", required_argument, nullptr, kPollWindow},
    {"busy-per-uid", required_argument, nullptr, kBusyPerUid},
};

// A whole number of `Duration`'s units, from 0 to `most`.
template <typename Duration>
bool parseUnits(const char* value, size_t most, Duration* out) {
  size_t units = 0;
  // Zero is allowed; e.g. a poll window of "0" becomes Duration(0), and `out` is untouched when
  // parsing fails.
  if (!parseCount(value, 0, most, &units)) return false;
  *out = Duration(units);
  return true;
}

}  // namespace

bool parseCount(const char* text, size_t least, size_t most, size_t* value) {
  char* end = nullptr;
  // errno is cleared first so that only this call's range error is seen.
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  // Refused: an overflow (errno set), no digits, trailing characters as in "12x", a leading sign,
  // which strtoull would accept and for '-' wrap into a huge value, or a value outside
  // least..most.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || text[0] == '+' ||
      parsed < least || parsed > most) {
    return false;
  }
  *value = static_cast<size_t>(parsed);
  return true;
}

std::vector<option> withServingOptions(const option* own) {
  std::vector<option> all;
  // `own` must end with an entry whose name is null, as getopt_long tables do; that entry is not
  // copied.
  for (; own->name != nullptr; ++own) all.push_back(*own);
  all.insert(all.end(), std::begin(kShared), std::end(kShared));
  // A new terminator after the shared entries; e.g. two own options give eight entries.
  all.push_back(option{nullptr, 0, nullptr, 0});
  return all;
}

bool isServingOption(int code) { return code >= kMaxConnections && code <= kBusyPerUid; }

bool applyServingOption(int code, const char* value, ServiceRuntime::Options* options,
                        std::string* error) {
  switch (code) {
    // parseCount writes the field only on success, so a rejected value leaves the previous one.
    case kMaxConnections:
      if (parseCount(value, 1, 1000000, &options->maxConnections)) return true;
      *error = std::string("invalid connection limit '") + value + "' (1 to 1000000)";
      return false;
    case kMaxConnectionsPerUid:
      if (parseCount(value, 1, 1000000, &options->maxConnectionsPerUid)) return true;
      *error = std::string("invalid connection limit per uid '") + value + "' (1 to 1000000)";
      return false;
    case kFrameTimeout:
      if (parseSeconds(value, 0.001, 3600, &options->frameTimeout)) return true;
      *error = std::string("invalid frame timeout '") + value + "' (0.001 to 3600 seconds)";
      return false;
    case kPollWindow:
      if (parseUnits(value, 10000, &options->pollWindow)) return true;
      *error = std::string("invalid poll window '") + value + "' (0 to 10000 microseconds)";
      return false;
    case kBusyPerUid:
      if (parseUnits(value, 100, &options->busyPerUid)) return true;
      *error = std::string("invalid time per uid '") + value + "' (0 to 100 milliseconds)";
      return false;
    default: *error = "not a shared option"; return false;
  }
}

const char* servingOptionsHelp() {
  return "  --max-connections N   refuse clients beyond N open connections (default 4096)\n"
         "  --max-connections-per-uid N\n"
         "                        refuse a uid other than root and this program's own\n"
         "                        beyond N connections (default 256)\n"
         "  --frame-timeout SECONDS\n"
         "                        close a connection that has not sent a whole frame\n"
         "                        this long after its first byte (default 5)\n"
         "  --poll-window MICROSECONDS\n"
         "                        after serving, ask for more this long before sleeping\n"
         "                        (default 50; 0 sleeps at once)\n"
         "  --busy-per-uid MILLISECONDS\n"
         "                        of every 100 ms, serve a uid other than root and this\n"
         "                        program's own this long at most (default 25; 0 no bound)\n";
}

}  // namespace vornix
