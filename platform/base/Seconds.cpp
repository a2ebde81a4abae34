#include "Seconds.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vornix {

bool parseSeconds(const char* text, double least, double most, std::chrono::milliseconds* value) {
  if (text == nullptr) return false;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  // A NaN fails the range test, so no libm is needed to catch it.
  if (errno != 0 || end == text || *end != '\0' || !(seconds >= least && seconds <= most)) {
    return false;
  }
  *value = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
  return true;
}

}  // namespace vornix
