#pragma once

#include <functional>
#include <optional>

#include "HeldReference.h"
#include "Waiters.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"

namespace vornix {

// The service manager's object: answers the transactions of
// ServiceManager.vxi with the code generated from it. Lookups, listings,
// registrations and waits go to its Registry, checking every caller by the
// uid its connection's credentials carry; the connections between processes
// (connect, attach, accept) to its Broker. A reference is registered only
// with the secret of the peer it names, so that clients reach only the
// process that offered it, and every reference of a request is read as a
// HeldReference, so that the manager never connects to the processes it
// lists. A wait for a name not yet registered, and a process's wait for
// connections to take, are answered later: when the name or a connection
// arrives, or for a name with null when its timeout passes (expireWaiters).
//
// Called on the daemon's loop thread only.
class ServiceManagerService : public LocalBinder {
 public:
  // Sends the answer of a wait, for the caller's connection.
  using Replier = std::function<void(uint64_t connection, status_t status, Parcel reply)>;

  ServiceManagerService(uid_t daemonUid, Replier replier);
  ~ServiceManagerService() override;

  // The connection's registrations and its wait end with it.
  void connectionClosed(uint64_t connection);
  // Answers the waits whose timeout has passed; when the next one does
  // (none while nobody waits).
  std::optional<Waiters::Clock::time_point> expireWaiters();

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;

 private:
  // The generated service's methods, over the registry, waiters and broker.
  class Methods;

  const sp<HeldReferences> references_ = sp<HeldReferences>::make();
  const sp<Methods> methods_;
};

}  // namespace vornix
