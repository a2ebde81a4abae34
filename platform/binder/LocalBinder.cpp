/*
 * Answers calls to an object this process offers. A call from another process arrives through
 * transact with the caller's credentials. A call made inside the process goes through
 * sendTransaction, with this process as the caller. flatten exports the object through the context
 * that first took it in, or through the default context when none has.
 */
#include "vornix/LocalBinder.h"

#include <unistd.h>

#include "IpcContext.h"
#include "vornix/Parcel.h"

namespace vornix {

status_t LocalBinder::transact(uint32_t code, const Parcel& data, Parcel* reply,
                               const Caller& caller) {
  // Rewinds the request so that onTransact reads it from its start, even when the parcel has been
  // read before.
  data.setDataPosition(0);
  if (code == DESCRIPTOR_QUERY_CODE) return reply->writeString16(descriptor_);
  return onTransact(code, data, reply, caller);
}

status_t LocalBinder::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
  if (status_t status = checkTransactionFlags(code, flags); status != OK) return status;
  if (data.writeError() != OK) return data.writeError();
  // Within the process a one-way call runs at once, its reply dropped.
  Parcel ignored;
  const bool oneway = (flags & FLAG_ONEWAY) != 0;
  Caller self{::getuid(), ::getpid(), 0};
  const status_t status = transact(code, data, reply && !oneway ? reply : &ignored, self);
  if (status == REPLY_LATER) return INVALID_OPERATION;  // no runtime to answer through
  return oneway ? OK : status;
}

status_t LocalBinder::flatten(FlatBinder* flat) {
  // Acquire pairs with the acq_rel exchanges in ObjectTable, so a context recorded by adopt on
  // another thread is seen here.
  IpcContext* exporter = exporter_.load(std::memory_order_acquire);
  return (exporter ? *exporter : *IpcContext::defaultContext()).exportObject(this, flat);
}

status_t LocalBinder::onTransact(uint32_t, const Parcel&, Parcel*, const Caller&) {
  return UNKNOWN_TRANSACTION;
}

}  // namespace vornix
