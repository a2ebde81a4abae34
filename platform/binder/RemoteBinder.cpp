#include "RemoteBinder.h"

#include "IpcContext.h"
#include "vornix/Parcel.h"

namespace vornix {

RemoteBinder::RemoteBinder(sp<IpcContext> context, FlatBinder reference)
    : context_(std::move(context)), reference_(std::move(reference)) {}

RemoteBinder::~RemoteBinder() = default;

status_t RemoteBinder::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
  if (flags != 0) return BAD_VALUE;  // only synchronous calls exist
  return transact(code, data, reply, context_->connections().deadline());
}

status_t RemoteBinder::transact(uint32_t code, const Parcel& data, Parcel* reply,
                                Deadline deadline) {
  if (data.writeError() != OK) return data.writeError();
  Parcel ignored;
  Parcel* answer = reply ? reply : &ignored;
  const status_t status =
      context_->connections().transact(reference_.endpoint, reference_.process, reference_.identity,
                                       code, 0, data, answer, deadline);
  ParcelObjects::setResolver(*answer, context_);
  return status;
}

status_t RemoteBinder::flatten(FlatBinder* flat) {
  if (reference_.kind != FlatBinder::Kind::kReference || reference_.identity.isZero() ||
      !reference_.process.known()) {
    return BAD_TYPE;
  }
  *flat = reference_;
  return OK;
}

}  // namespace vornix
