/*
 * Fills a buffer from getrandom, looping because one call may return fewer bytes.
 */
#include "Random.h"

#include <cerrno>
#include <sys/random.h>

namespace vornix {

status_t fillRandom(uint8_t* bytes, size_t size) {
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::getrandom(bytes + have, size - have, 0);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes or any error other than EINTR gives NO_INIT.
    if (got <= 0) return NO_INIT;
    have += static_cast<size_t>(got);
  }
  return OK;
}

}  // namespace vornix
