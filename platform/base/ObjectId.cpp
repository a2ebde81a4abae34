#include "ObjectId.h"

#include "Random.h"

namespace vornix {

status_t ObjectId::random(ObjectId* id) {
  ObjectId fresh;
  if (status_t status = fillRandom(fresh.bytes.data(), kSize); status != OK) return status;
  // All zero is the context object's; a random one never is, in practice,
  // but it must not be by chance either.
  if (fresh.isZero()) fresh.bytes[0] = 1;
  *id = fresh;
  return OK;
}

}  // namespace vornix
