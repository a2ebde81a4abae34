#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "Connection.h"
#include "Deadline.h"
#include "Peer.h"
#include "Transaction.h"
#include "UniqueFd.h"
#include "vornix/Status.h"

namespace vornix {

// How a pool opens a connection to a peer: the service manager's socket for
// the manager, a connection the manager makes for any other peer. Called
// without any lock of the pool held, from any thread.
class Connector {
 public:
  // A connected, blocking socket to `peer` by `deadline`; DEAD_OBJECT when
  // the peer is gone or was never there, or the status that kept the
  // connection from being made (TIMED_OUT, TOO_MANY_CONNECTIONS, ...).
  virtual status_t connect(const Peer& peer, Deadline deadline, UniqueFd* socket) = 0;

 protected:
  ~Connector() = default;
};

// An IPC context's client connections: at most one kept per peer, opened on
// first use. A connection found dead (its peer gone) is replaced by a fresh
// one on the next use, which reaches the same process or none: a peer is
// one process, and the manager connects nobody else to it.
//
// Every call has a deadline, the call timeout from its start unless the
// caller gives one. A call or a connect that times out drops its
// connection, and for as long as the call timeout every later call to that
// peer fails at once with TIMED_OUT, whatever reference it goes through: a
// stopped peer costs one timeout, not one per call, and is tried again
// afterwards. Connecting happens outside the pool's lock, so a peer that is
// slow to connect holds up only the calls to it.
//
// Thread-safe.
class ConnectionPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultCallTimeout{25000};

  explicit ConnectionPool(Connector& connector) : connector_(connector) {}

  std::chrono::milliseconds callTimeout() const {
    return std::chrono::milliseconds(timeoutMs_.load());
  }
  void setCallTimeout(std::chrono::milliseconds timeout) { timeoutMs_ = timeout.count(); }
  // The deadline of a call that starts now.
  Deadline deadline() const { return Deadline::after(callTimeout()); }

  // One transaction with an object of `peer`. A kept connection whose peer
  // went away while it was idle takes none of the request; the call is then
  // made once more on a fresh connection.
  status_t call(const Peer& peer, const Transaction& call, Parcel* reply, Deadline deadline);
  // OK when a connection to `peer` is kept or can be made: the peer is
  // there, without a call to it. `out`, when given, receives that
  // connection; `fresh` asks for one that passes an idle check (a system
  // call) rather than one merely not known to be dead.
  status_t reach(const Peer& peer, Deadline deadline, std::shared_ptr<Connection>* out = nullptr,
                 bool fresh = false);
  // Forgets the connection to `peer`; the next use connects anew.
  void drop(const Peer& peer);

 private:
  // The connection to `peer`, kept or new (*created).
  status_t obtain(const Peer& peer, bool fresh, Deadline deadline, std::shared_ptr<Connection>* out,
                  bool* created);
  // Peers that timed out lately fail at once (callers hold mutex_).
  bool quarantined(const Peer& peer);
  void timedOut(const Peer& peer, const std::shared_ptr<Connection>& connection);

  Connector& connector_;
  std::atomic<int64_t> timeoutMs_{kDefaultCallTimeout.count()};
  std::mutex mutex_;
  std::map<Peer, std::shared_ptr<Connection>> connections_;
  // Until when each peer that timed out fails at once.
  std::map<Peer, Deadline::Clock::time_point> quarantine_;
};

}  // namespace vornix
