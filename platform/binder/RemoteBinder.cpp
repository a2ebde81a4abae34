#include "RemoteBinder.h"

#include "IpcContext.h"
#include "ParcelObjects.h"
#include "vornix/Parcel.h"

namespace vornix {

RemoteBinder::RemoteBinder(sp<IpcContext> context, std::string endpoint, uint32_t object)
    : context_(std::move(context)), endpoint_(std::move(endpoint)), object_(object) {}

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
      context_->connections().transact(endpoint_, object_, code, 0, data, answer, deadline);
  ParcelObjects::setResolver(*answer, context_);
  return status;
}

status_t RemoteBinder::flatten(FlatBinder* flat) {
  flat->kind = FlatBinder::Kind::kReference;
  flat->endpoint = endpoint_;
  flat->object = object_;
  return OK;
}

}  // namespace vornix
