#include "ObjectId.h"

#include <cerrno>
#include <sys/random.h>

namespace vornix {

status_t ObjectId::random(ObjectId* id) {
  ObjectId fresh;
  size_t have = 0;
  while (have < kSize) {
    const ssize_t got = ::getrandom(fresh.bytes.data() + have, kSize - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return NO_INIT;
    have += static_cast<size_t>(got);
  }
  // All zero is the context object's; a random one never is, in practice,
  // but it must not be by chance either.
  if (fresh.isZero()) fresh.bytes[0] = 1;
  *id = fresh;
  return OK;
}

}  // namespace vornix
