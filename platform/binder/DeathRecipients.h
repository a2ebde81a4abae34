#pragma once

#include <map>
#include <vector>

#include "Peer.h"
#include "vornix/IBinder.h"
#include "vornix/RefBase.h"

namespace vornix {

// Who waits to hear of which peer's death: the bookkeeping behind an IPC
// context's death notifications. Plain state, no I/O: the watcher tells it
// what it learnt and gets back whom to tell. Every recipient is told at
// most once, and not at all once given up. Nothing is kept of a peer that
// no recipient waits for (the watcher finds a dead one dead again).
//
// Binders are identities only (never dereferenced). Not thread-safe.
class DeathRecipients {
 public:
  struct Notice {
    const IBinder* binder;
    sp<DeathRecipient> recipient;
  };
  enum class Added {
    kWatchNow,   // the first recipient for this peer: start watching it
    kWatched,    // the peer is watched already
    kDuplicate,  // this recipient already waits on this binder; nothing changes
  };

  Added add(const Peer& peer, const IBinder* binder, const sp<DeathRecipient>& recipient);
  // True when the recipient was still waiting; it will not be told.
  // `peer` receives the binder's peer then.
  bool remove(const IBinder* binder, const sp<DeathRecipient>& recipient, Peer* peer);
  // The binder is going away: its recipients are given up. True when its
  // peer is then watched for nobody.
  bool forget(const IBinder* binder, Peer* peer);
  // The peer has gone: every recipient waiting on it, once, in the order
  // they were added.
  std::vector<Notice> died(const Peer& peer);
  bool watched(const Peer& peer) const { return waiting_.count(peer) != 0; }

 private:
  struct Waiting {
    const IBinder* binder;
    sp<DeathRecipient> recipient;
  };
  // In the order added, per peer.
  std::map<Peer, std::vector<Waiting>> waiting_;
  std::map<const IBinder*, Peer> peerOf_;
};

}  // namespace vornix
