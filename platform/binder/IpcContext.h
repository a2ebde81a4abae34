#pragma once

#include <mutex>
#include <string>

#include "BinderResolver.h"
#include "ConnectionPool.h"
#include "DeathWatcher.h"
#include "ObjectTable.h"
#include "vornix/RefBase.h"

namespace vornix {

// The IPC state of a process, or of one client or host inside a test
// process: the objects it offers to others, with the endpoint they are
// reached at, and its connections to other processes. A remote reference
// belongs to the context that received it and calls through that context's
// connections. defaultContext() is the one ordinary clients and service hosts
// use; tests make more with sp<IpcContext>::make(), so that several clients
// and hosts can run inside one process.
//
// Thread-safe.
class IpcContext : public BinderResolver {
 public:
  IpcContext();
  ~IpcContext() override;

  // The process's own context, made on first use and never destroyed, so
  // that references held by static objects stay usable until exit.
  static const sp<IpcContext>& defaultContext();

  ObjectTable& objects() { return objects_; }
  ConnectionPool& connections() { return connections_; }
  DeathWatcher& deaths() { return deaths_; }
  // This process, as references to its objects name it; learnt on first
  // use, since a context that only calls others never needs it.
  const ProcessIdentity& self();

  // Exports `object` in this context (a no-op when it is already) and
  // describes the reference to it. INVALID_OPERATION while the context has
  // no endpoint (nobody could call the object back) or knows no identity of
  // its own process.
  status_t exportObject(LocalBinder* object, FlatBinder* flat);

  // An object of this context when `flat` names one, else a remote
  // reference that calls through this context.
  status_t resolve(const FlatBinder& flat, sp<IBinder>* binder) override;

 private:
  std::once_flag selfOnce_;
  ProcessIdentity self_;
  ObjectTable objects_;
  ConnectionPool connections_;
  // Holds connections of the pool: declared after it, so it goes first.
  DeathWatcher deaths_{connections_};
};

}  // namespace vornix
