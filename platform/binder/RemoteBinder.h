#pragma once

#include <cstdint>
#include <string>

#include "Deadline.h"
#include "vornix/IBinder.h"
#include "vornix/RefBase.h"

namespace vornix {

class IpcContext;

// A reference to an object in another process: the endpoint that process
// listens on and the object's id there. Holds no connection of its own;
// transactions go through the connections of the IPC context the reference
// belongs to, which connects on first use. Thread-safe.
class RemoteBinder : public IBinder {
 public:
  RemoteBinder(sp<IpcContext> context, std::string endpoint, uint32_t object);
  ~RemoteBinder() override;

  // With the call timeout of the reference's context.
  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags) override;
  // With a deadline of the caller's, for calls that span several transactions.
  status_t transact(uint32_t code, const Parcel& data, Parcel* reply, Deadline deadline);
  status_t flatten(FlatBinder* flat) override;

  const sp<IpcContext>& context() const { return context_; }
  const std::string& endpoint() const { return endpoint_; }
  uint32_t object() const { return object_; }

 private:
  const sp<IpcContext> context_;
  const std::string endpoint_;
  const uint32_t object_;
};

}  // namespace vornix
