#pragma once

#include "Registry.h"
#include "vornix/LocalBinder.h"

namespace vornix {

// The service manager's object: answers lookup, list, add and remove
// transactions (ServiceManagerProtocol.h) from its Registry, checking every
// caller by the uid its connection's credentials carry. A registered
// reference is stamped with the process of the connection that registered
// it, so that clients reach only that process through it.
//
// Called on the daemon's loop thread only.
class ServiceManagerService : public LocalBinder {
 public:
  explicit ServiceManagerService(uid_t daemonUid);

  // The connection's registrations end with it.
  void connectionClosed(uint64_t connection) { registry_.dropConnection(connection); }

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;

 private:
  status_t lookup(const Parcel& data, Parcel* reply);
  status_t list(const Parcel& data, Parcel* reply);
  status_t add(const Parcel& data, const Caller& caller);
  status_t remove(const Parcel& data, const Caller& caller);

  Registry registry_;
};

}  // namespace vornix
