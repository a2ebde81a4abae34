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

// Tells the recipients of an IPC context's remote binders when the process
// serving them goes. One thread, started with the first recipient, watches
// the context's connection to each such process for its hang-up (it asks
// only for that, so calls on the same connection go on undisturbed); a
// process that cannot be reached, or is not the one the reference names,
// counts as gone at once. Recipients are called on that thread, never with
// a lock held, so they may add and remove recipients themselves; they must
// not drop the last reference to the context.
//
// Thread-safe.
class DeathWatcher {
 public:
  explicit DeathWatcher(ConnectionPool& pool) : pool_(pool) {}
  ~DeathWatcher();
  DeathWatcher(const DeathWatcher&) = delete;
  DeathWatcher& operator=(const DeathWatcher&) = delete;

  status_t add(const IBinder* binder, const DeathRecipients::Process& process,
               const sp<DeathRecipient>& recipient);
  status_t remove(const IBinder* binder, const sp<DeathRecipient>& recipient);
  // The binder is being destroyed: its recipients are given up.
  void forget(const IBinder* binder);

 private:
  using Notices = std::vector<std::pair<sp<IBinder>, sp<DeathRecipient>>>;

  status_t startLocked();
  static void* threadMain(void* watcher);
  void run();
  // Takes the recipients of `process` (a dead one) for telling; with mutex_.
  void diedLocked(const DeathRecipients::Process& process, Notices* notices);
  void stopWatchingLocked(const DeathRecipients::Process& process);
  void wake();

  ConnectionPool& pool_;
  // Set once a recipient was ever given, so that a binder going away in a
  // context that never watched costs nothing.
  std::atomic<bool> used_{false};
  std::mutex mutex_;
  DeathRecipients recipients_;
  // The connection watched for each process, kept open while watched.
  std::map<DeathRecipients::Process, std::shared_ptr<Connection>> watched_;
  std::map<int, DeathRecipients::Process> byFd_;
  // Recipients to tell from the thread at once (their process was gone when
  // they were given).
  Notices atOnce_;
  UniqueFd epoll_;
  UniqueFd wake_;
  pthread_t thread_{};
  bool started_ = false;
  bool stopping_ = false;
};

}  // namespace vornix
