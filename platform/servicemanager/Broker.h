#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "Peer.h"
#include "ServiceManagerProtocol.h"
#include "UniqueFd.h"
#include "vornix/Status.h"

namespace vornix {

// The service manager's bookkeeping of the connections it makes between
// processes: which of its connections speak for which peer (having shown
// the peer's secret), which of them wait for connections to take, and the
// connections clients asked for that no process has taken yet. Plain state,
// no I/O beyond holding the sockets of the waiting connections.
//
// Limits: a peer has at most kWaitingPerPeer connections waiting to be
// taken, and of those at most kWaitingPerUid from one client uid other than
// root and the manager's own; such a uid has at most kWaitingPerUidInAll
// waiting for all peers together (it may speak for many peers of its own
// and never take what it asks for). So no uid can make the manager hold
// sockets without bound, nor keep another uid from connecting. A peer that
// nobody speaks for any more is gone: its waiting connections are dropped,
// and nobody is connected to it again until its process speaks for it again.
//
// Not thread-safe; the daemon uses it from its one loop thread.
class Broker {
 public:
  // A connection a client asked for, held for the peer's process: the
  // socket's end for it, and the client's uid and pid.
  struct Offer {
    UniqueFd socket;
    uid_t uid = 0;
    pid_t pid = 0;
  };

  static constexpr size_t kWaitingPerPeer = 256;
  static constexpr size_t kWaitingPerUid = 32;
  static constexpr size_t kWaitingPerUidInAll = 256;

  explicit Broker(uid_t trustedUid) : trustedUid_(trustedUid) {}

  // `connection` speaks for `peer` as long as it stays open. BAD_VALUE when
  // it speaks for another peer already.
  status_t attach(uint64_t connection, const Peer& peer);
  // Whether a client of `uid` may have a connection to `peer` made now: OK,
  // DEAD_OBJECT when nobody speaks for the peer, TOO_MANY_CONNECTIONS past a
  // limit.
  status_t admit(const Peer& peer, uid_t uid) const;
  // Keeps `offer`, admitted just now, for the peer's process. Returns the
  // connection to answer at once, one that waits to take connections, or 0.
  uint64_t offer(const Peer& peer, Offer offer);
  // `connection` asks to take connections: false when it speaks for no peer.
  bool accept(uint64_t connection);
  // What an accepting connection takes now: up to kMaxOffers waiting
  // connections of its peer, oldest first. When it takes any it waits no
  // longer; when none, it goes on waiting.
  std::vector<Offer> take(uint64_t connection);
  // Forgets the connection; its peer is gone when nobody else speaks for it.
  void dropConnection(uint64_t connection);

  bool knows(const Peer& peer) const { return peers_.count(peer) != 0; }
  size_t waiting(const Peer& peer) const;

 private:
  struct PeerState {
    std::set<uint64_t> speakers;
    // In the order they accepted.
    std::deque<uint64_t> accepting;
    std::deque<Offer> waiting;
    std::map<uid_t, size_t> waitingByUid;
  };

  bool limited(uid_t uid) const { return uid != 0 && uid != trustedUid_; }

  // Counts a waiting connection of `uid` in or out of its share in all.
  void count(uid_t uid, bool added);

  const uid_t trustedUid_;
  std::map<Peer, PeerState> peers_;
  // Waiting connections of each limited uid, for all peers together.
  std::map<uid_t, size_t> waitingInAll_;
  std::unordered_map<uint64_t, Peer> speaksFor_;
};

}  // namespace vornix
