#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
// Bounded, since references come from peers and one reply may name a
// thousand peers: at most maxConnections() connections are kept for calls,
// and at most as many more are held by death watches, so a client spends at
// most twice the bound plus one (the manager's, never closed) descriptors on
// connections, whatever its peers send. A new connection that would pass the
// bound first closes the least recently used idle one (nobody but the pool
// holds it: no call is on it and no watch holds it); when every one is busy,
// the call fails with TOO_MANY_CONNECTIONS instead of passing the bound, as
// a call that waited for one to become idle could wait for a peer. A
// reference whose connection was closed connects again on its next use.
// A watched connection is never closed to make room: closing it would end
// the watch or report a death that did not happen; watches beyond the bound
// fail with TOO_MANY_CONNECTIONS instead. Watches count apart from calls, so
// that the peers one host makes and gets watched cannot crowd out calls to
// others. The pool learns of a death from a watch or a use: an idle
// connection to a peer nobody watches stays, within the bound, until one of
// those. The quarantine holds at most kMaxQuarantined peers.
//
// Thread-safe.
class ConnectionPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultCallTimeout{25000};
  // Well below the usual soft limit of 1,024 descriptors (and the 1,024 that
  // select() can wait on): with as many watched and the manager's, 129 at
  // most, leaving the rest to what the process does with descriptors,
  // parcels' included. A client that calls more peers than that in turn
  // only reconnects more often.
  static constexpr size_t kDefaultMaxConnections = 64;
  // Peers beyond it leave the quarantine early, the soonest to leave first:
  // such a peer costs one more timeout, never memory.
  static constexpr size_t kMaxQuarantined = 1024;

  explicit ConnectionPool(Connector& connector, size_t maxConnections = kDefaultMaxConnections)
      : connector_(connector), max_(maxConnections) {}

  // The library's option for how many connections a client keeps (see the
  // class comment); at least 1. Lowering it closes nothing at once: idle
  // connections go as new ones are made.
  size_t maxConnections() const { return max_.load(); }
  void setMaxConnections(size_t count) { max_ = count > 0 ? count : 1; }
  // The connections kept now, the manager's and watched ones included.
  size_t kept();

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

  // A connection to `peer` for a death watch, kept open until unwatch() or
  // died() with the same peer, which the caller must call once for each
  // watch that returned OK. TOO_MANY_CONNECTIONS while maxConnections()
  // watches are held; otherwise as reach().
  status_t watch(const Peer& peer, Deadline deadline, std::shared_ptr<Connection>* out);
  // The watch of `peer` on `connection` ends: the connection stays for calls
  // while they have room, else it is closed.
  void unwatch(const Peer& peer, const std::shared_ptr<Connection>& connection);
  // The watch of `peer` ends with the peer gone: its connection and its
  // quarantine go too, and so does every idle connection found hung up (a
  // system call each), since the peers of one process die together.
  void died(const Peer& peer);

 private:
  struct Kept {
    std::shared_ptr<Connection> connection;
    // When it was last handed out, in the pool's own ticks.
    uint64_t used = 0;
    // Held by a death watch: never closed to make room, and not counted
    // against calls.
    bool watched = false;
  };
  enum class For { kCall, kWatch };

  // The connection to `peer`, kept or new (*created).
  status_t obtain(const Peer& peer, bool fresh, For purpose, Deadline deadline,
                  std::shared_ptr<Connection>* out, bool* created);
  // Room for one more connection for calls, made by closing idle ones into
  // `closed` (for closing once the lock is released); TOO_MANY_CONNECTIONS
  // when every one is busy. With mutex_.
  status_t makeRoomLocked(std::vector<std::shared_ptr<Connection>>* closed);
  size_t forCallsLocked() const;
  // Peers that timed out lately fail at once (callers hold mutex_).
  bool quarantined(const Peer& peer);
  void timedOut(const Peer& peer, const std::shared_ptr<Connection>& connection);
  void quarantineLocked(const Peer& peer);
  void endWatchLocked();

  Connector& connector_;
  std::atomic<int64_t> timeoutMs_{kDefaultCallTimeout.count()};
  std::atomic<size_t> max_;
  std::mutex mutex_;
  std::map<Peer, Kept> connections_;
  uint64_t ticks_ = 0;
  // Connects under way for calls, counted against the bound so that
  // concurrent ones cannot pass it together.
  size_t connecting_ = 0;
  // Watches held, each holding one connection.
  size_t watches_ = 0;
  // Until when each peer that timed out fails at once.
  std::map<Peer, Deadline::Clock::time_point> quarantine_;
};

}  // namespace vornix
