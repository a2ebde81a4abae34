/*
 * Sends a transaction to the object's endpoint and id through the process-wide ConnectionPool.
 */
#include "RemoteBinder.h"

#include "ConnectionPool.h"
#include "vornix/Parcel.h"

namespace vornix {

status_t RemoteBinder::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
  // Any nonzero flags value is refused with BAD_VALUE.
  if (flags != 0) return BAD_VALUE;  // only synchronous calls exist
  // Receives the reply when the caller passed none.
  Parcel ignored;
  return ConnectionPool::instance().transact(endpoint_, object_, code, flags, data,
                                             reply ? reply : &ignored);
}

}  // namespace vornix
