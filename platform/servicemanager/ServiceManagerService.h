#pragma once

#include <functional>

#include "Registry.h"
#include "Waiters.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"

namespace vornix {

// The service manager's object: answers lookup, list, add, remove and
// wait-for transactions (ServiceManagerProtocol.h) from its Registry,
// checking every caller by the uid its connection's credentials carry. A
// registered reference is stamped with the process of the connection that
// registered it, so that clients reach only that process through it. A
// wait for a name not yet registered is answered later: when the name
// arrives, or with null when its timeout passes (expireWaiters).
//
// Called on the daemon's loop thread only.
class ServiceManagerService : public LocalBinder {
 public:
  // Sends the answer of a wait, for the caller's connection.
  using Replier = std::function<void(uint64_t connection, status_t status, Parcel reply)>;

  ServiceManagerService(uid_t daemonUid, Replier replier);

  // The connection's registrations and its wait end with it.
  void connectionClosed(uint64_t connection);
  // Answers the waits whose timeout has passed; how many milliseconds until
  // the next one does (-1: nobody waits).
  int expireWaiters();

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;

 private:
  status_t lookup(const Parcel& data, Parcel* reply);
  status_t list(const Parcel& data, Parcel* reply);
  status_t add(const Parcel& data, const Caller& caller);
  status_t remove(const Parcel& data, const Caller& caller);
  status_t waitFor(const Parcel& data, Parcel* reply, const Caller& caller);
  // The reply to a lookup of `name`: its binder, or a null object.
  status_t writeBinderOf(const std::string& name, Parcel* reply) const;

  Registry registry_;
  Waiters waiters_;
  Replier replier_;
};

}  // namespace vornix
