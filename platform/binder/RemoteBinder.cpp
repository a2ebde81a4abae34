#include "RemoteBinder.h"

#include "IpcContext.h"
#include "vornix/Parcel.h"

namespace vornix {

RemoteBinder::RemoteBinder(sp<IpcContext> context, FlatBinder reference)
    : context_(std::move(context)), reference_(std::move(reference)) {}

RemoteBinder::~RemoteBinder() { context_->deaths().forget(this); }

status_t RemoteBinder::addDeathRecipient(const sp<DeathRecipient>& recipient) {
  return context_->deaths().add(this, reference_.peer, recipient);
}

status_t RemoteBinder::removeDeathRecipient(const sp<DeathRecipient>& recipient) {
  return context_->deaths().remove(this, recipient);
}

status_t RemoteBinder::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
  if (status_t status = checkTransactionFlags(code, flags); status != OK) return status;
  // The descriptor is fixed when the object is made and the reference
  // carries it: answered here, as the host would answer it, without a round
  // trip, once a connection shows that the host is there (a host nobody can
  // reach answers nothing). The service manager's own object carries none.
  if (code == DESCRIPTOR_QUERY_CODE && flags == 0 && data.dataSize() == 0 &&
      !reference_.identity.isZero()) {
    if (status_t reached =
            context_->connections().reach(reference_.peer, context_->connections().deadline());
        reached != OK) {
      return reached;
    }
    if (reply == nullptr) return OK;
    reply->freeData();
    return reply->writeString16(reference_.descriptor);
  }
  return transact(code, data, reply, context_->connections().deadline(), flags);
}

status_t RemoteBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, Deadline deadline,
                                uint32_t flags) {
  if (data.writeError() != OK) return data.writeError();
  Parcel ignored;
  Parcel* answer = reply ? reply : &ignored;
  const status_t status = context_->connections().call(
      reference_.peer, Transaction{reference_.identity, code, flags, data}, answer, deadline);
  ParcelObjects::setResolver(*answer, context_);
  return status;
}

status_t RemoteBinder::flatten(FlatBinder* flat) {
  if (reference_.kind != FlatBinder::Kind::kReference || reference_.identity.isZero() ||
      reference_.peer.isManager()) {
    return BAD_TYPE;
  }
  *flat = reference_;
  return OK;
}

}  // namespace vornix
