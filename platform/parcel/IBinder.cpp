#include "vornix/IBinder.h"

namespace vornix {

status_t checkTransactionFlags(uint32_t code, uint32_t flags) {
  if ((flags & ~FLAG_ONEWAY) != 0) return BAD_VALUE;
  // The queries are asked for their answers; without one they mean nothing.
  if ((flags & FLAG_ONEWAY) != 0 &&
      (code == DESCRIPTOR_QUERY_CODE || code == DESCRIPTION_QUERY_CODE)) {
    return BAD_VALUE;
  }
  return OK;
}

status_t IBinder::flatten(FlatBinder*) { return BAD_TYPE; }

status_t IBinder::addDeathRecipient(const sp<DeathRecipient>&) { return INVALID_OPERATION; }

status_t IBinder::removeDeathRecipient(const sp<DeathRecipient>&) { return NAME_NOT_FOUND; }

}  // namespace vornix
