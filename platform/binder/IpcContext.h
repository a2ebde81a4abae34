#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "BinderResolver.h"
#include "ConnectionPool.h"
#include "DeathWatcher.h"
#include "ObjectTable.h"
#include "Peer.h"
#include "vornix/RefBase.h"

namespace vornix {

// The IPC state of a process, or of one client or host inside a test
// process: the service manager it works with, the objects it offers to
// others and the peer they are reached as, and its connections to other
// processes, which the manager makes for it. A remote reference belongs to
// the context that received it and calls through that context's
// connections. defaultContext() is the one ordinary clients and service
// hosts use; tests make more with sp<IpcContext>::make(PATH), so that
// several clients and hosts can run inside one process.
//
// Thread-safe.
class IpcContext : public BinderResolver, public Connector {
 public:
  // A context whose service manager listens at `managerPath`.
  explicit IpcContext(std::string managerPath);
  ~IpcContext() override;

  // The process's own context, with the manager of serviceManagerPath(),
  // made on first use and never destroyed, so that references held by
  // static objects stay usable until exit.
  static const sp<IpcContext>& defaultContext();

  const std::string& managerPath() const { return managerPath_; }
  ObjectTable& objects() { return objects_; }
  // The library's options for connections are set here: the call timeout
  // (setCallTimeout) and how many connections the context keeps
  // (setMaxConnections, ConnectionPool::kDefaultMaxConnections unless set).
  ConnectionPool& connections() { return connections_; }
  DeathWatcher& deaths() { return deaths_; }

  // Makes the context able to offer objects: it gets the secret of a peer
  // of its own (once; later calls keep it). NO_INIT when no random secret
  // could be made. Until then nothing can be exported.
  status_t offerObjects();
  // The secret of the context's peer, once it offers objects.
  std::optional<PeerSecret> secret();

  // Exports `object` in this context (a no-op when it is already) and
  // describes the reference to it. INVALID_OPERATION while the context
  // offers no objects (nobody could call the object back).
  status_t exportObject(LocalBinder* object, FlatBinder* flat);

  // An object of this context when `flat` names one, else a remote
  // reference that calls through this context.
  status_t resolve(const FlatBinder& flat, sp<IBinder>* binder) override;

  // The manager's socket for the manager; for any other peer, the end of a
  // connection the manager made with a lookup (prepare()), else one it makes
  // on request.
  status_t connect(const Peer& peer, Deadline deadline, UniqueFd* socket) override;

  // Keeps `socket`, a connection to `peer` that came with a lookup, for the
  // first call to it; one a peer, for at most kMaxPrepared peers.
  void prepare(const Peer& peer, UniqueFd socket);
  // Whether a lookup should ask for a connection along: only while the
  // context holds no connection to any process but the manager, as a
  // short-lived client does before its first call.
  bool wantsPrepared();
  static constexpr size_t kMaxPrepared = 4;

 private:
  const std::string managerPath_;
  std::mutex mutex_;
  std::optional<PeerSecret> secret_;
  // Guarded by mutex_.
  std::map<Peer, UniqueFd> prepared_;
  ObjectTable objects_;
  ConnectionPool connections_{*this};
  // Holds connections of the pool: declared after it, so it goes first.
  DeathWatcher deaths_{connections_};
};

}  // namespace vornix
