#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "Connection.h"
#include "ConnectionPool.h"
#include "DeathRecipients.h"
#include "UniqueFd.h"
#include "vornix/IBinder.h"
#include "vornix/Status.h"

namespace vornix {

// Tells the recipients of an IPC context's remote binders when the peer
// serving them goes. One thread, started with the first recipient, watches
// the context's connection to each such peer for its hang-up (it asks
// only for that, so calls on the same connection go on undisturbed). The
// pool holds that connection open for the watch (ConnectionPool::watch), so
// at most the pool's maxConnections() peers are watched at once; a peer
// found gone leaves nothing: its connection, quarantine and watch go. A
// peer that cannot be reached (the service manager connects nobody to it
// any more) counts as gone at once. Recipients are called on that thread, never with
// a lock held, so they may add and remove recipients themselves, and drop
// any reference, even the last one to the context and so to this watcher.
//
// Thread-safe.
class DeathWatcher {
 public:
  explicit DeathWatcher(ConnectionPool& pool);
  ~DeathWatcher();
  DeathWatcher(const DeathWatcher&) = delete;
  DeathWatcher& operator=(const DeathWatcher&) = delete;

  // OK once the recipient waits (or has been told, its peer being gone
  // already); the pool's status when the peer could not be reached for now.
  status_t add(const IBinder* binder, const Peer& peer, const sp<DeathRecipient>& recipient);
  status_t remove(const IBinder* binder, const sp<DeathRecipient>& recipient);
  // The binder is being destroyed: its recipients are given up.
  void forget(const IBinder* binder);

 private:
  using Notices = std::vector<std::pair<sp<IBinder>, sp<DeathRecipient>>>;

  // What the thread works on, held by the watcher and by the thread. The
  // notices a thread tells hold their binders, so the context's last
  // reference may go on the thread itself: the watcher is then destroyed
  // under the thread's feet, which leaves the core to the thread until it
  // sees `stopping` and ends.
  struct Core : RefBase {
    // Takes the recipients of `peer` (a dead one) for telling; with mutex.
    void diedLocked(const Peer& peer, Notices* notices);
    // Ends the watch of `peer`, handing its connection back to the pool
    // (with its peer gone when `died`).
    void stopWatchingLocked(const Peer& peer, bool died);
    void wake();
    void run();

    std::mutex mutex;
    // The watcher's pool, used only with `mutex` and while not `stopping`:
    // the watcher, which the pool outlives, is there until then.
    ConnectionPool* pool = nullptr;
    DeathRecipients recipients;
    // The connection watched for each peer, kept open while watched.
    std::map<Peer, std::shared_ptr<Connection>> watched;
    std::map<int, Peer> byFd;
    // Recipients to tell from the thread at once (their peer was gone
    // when they were given).
    Notices atOnce;
    UniqueFd epoll;
    UniqueFd wakeFd;
    pthread_t thread{};
    bool started = false;
    bool stopping = false;
  };

  status_t startLocked();
  static void* threadMain(void* core);

  ConnectionPool& pool_;
  // Set once a recipient was ever given, so that a binder going away in a
  // context that never watched costs nothing.
  std::atomic<bool> used_{false};
  const sp<Core> core_;
};

}  // namespace vornix
