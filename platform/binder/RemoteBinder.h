#pragma once

#include <cstdint>
#include <string>

#include "Deadline.h"
#include "ParcelObjects.h"
#include "vornix/IBinder.h"
#include "vornix/RefBase.h"

namespace vornix {

class IpcContext;

// A reference to an object in another process: the peer that serves it and
// the object's identity there. Holds no connection of its own; transactions
// go through the connections of the IPC context the reference belongs to,
// which the service manager makes to that peer on first use.
// Thread-safe.
class RemoteBinder : public IBinder {
 public:
  // `reference` is a reference as a parcel carries it; the service manager's
  // own object is the zero identity of the manager's peer.
  RemoteBinder(sp<IpcContext> context, FlatBinder reference);
  ~RemoteBinder() override;

  // With the call timeout of the reference's context. The descriptor query
  // (DESCRIPTOR_QUERY_CODE with an empty request) is answered from the
  // reference, which carries the descriptor, without a round trip; it needs
  // only a connection to the reference's process, as a call would.
  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags) override;
  // With a deadline of the caller's, for calls that span several transactions.
  status_t transact(uint32_t code, const Parcel& data, Parcel* reply, Deadline deadline,
                    uint32_t flags = 0);
  // BAD_TYPE for the service manager's object, which no parcel carries.
  status_t flatten(FlatBinder* flat) override;
  // Through the context's DeathWatcher.
  status_t addDeathRecipient(const sp<DeathRecipient>& recipient) override;
  status_t removeDeathRecipient(const sp<DeathRecipient>& recipient) override;

  const sp<IpcContext>& context() const { return context_; }
  const FlatBinder& reference() const { return reference_; }

 private:
  const sp<IpcContext> context_;
  const FlatBinder reference_;
};

}  // namespace vornix
