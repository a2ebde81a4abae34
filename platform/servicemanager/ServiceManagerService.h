#pragma once

#include <functional>
#include <optional>

#include "Broker.h"
#include "Registry.h"
#include "Waiters.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"

namespace vornix {

// The service manager's object: answers lookup, list, add, remove and
// wait-for transactions (ServiceManagerProtocol.h) from its Registry,
// checking every caller by the uid its connection's credentials carry, and
// makes the connections between processes (connect, attach, accept) with
// its Broker. A reference is registered only with the secret of the peer it
// names, so that clients reach only the process that offered it. A wait for
// a name not yet registered, and a process's wait for connections to take,
// are answered later: when the name or a connection arrives, or for a name
// with null when its timeout passes (expireWaiters).
//
// Called on the daemon's loop thread only.
class ServiceManagerService : public LocalBinder {
 public:
  // Sends the answer of a wait, for the caller's connection.
  using Replier = std::function<void(uint64_t connection, status_t status, Parcel reply)>;

  ServiceManagerService(uid_t daemonUid, Replier replier);

  // The connection's registrations and its wait end with it.
  void connectionClosed(uint64_t connection);
  // Answers the waits whose timeout has passed; when the next one does
  // (none while nobody waits).
  std::optional<Waiters::Clock::time_point> expireWaiters();

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;

 private:
  status_t lookup(const Parcel& data, Parcel* reply);
  // A page of names, each followed by its reference `withBinders`.
  status_t list(const Parcel& data, Parcel* reply, bool withBinders);
  status_t lookupAndConnect(const Parcel& data, Parcel* reply, const Caller& caller);
  // Makes a connection between the caller and `peer`'s process: the
  // caller's end into `reply`, the other end offered to the process.
  status_t offerConnection(const Peer& peer, const Caller& caller, Parcel* reply);
  status_t add(const Parcel& data, const Caller& caller);
  status_t remove(const Parcel& data, const Caller& caller);
  status_t waitFor(const Parcel& data, Parcel* reply, const Caller& caller);
  status_t connect(const Parcel& data, Parcel* reply, const Caller& caller);
  status_t attach(const Parcel& data, const Caller& caller);
  status_t accept(Parcel* reply, const Caller& caller);
  // The reply to a lookup of `name`: its binder, or a null object.
  status_t writeBinderOf(const std::string& name, Parcel* reply) const;

  Registry registry_;
  Waiters waiters_;
  Broker broker_;
  Replier replier_;
};

}  // namespace vornix
