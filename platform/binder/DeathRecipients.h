#pragma once

#include <compare>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ProcessIdentity.h"
#include "vornix/IBinder.h"
#include "vornix/RefBase.h"

namespace vornix {

// Who waits to hear of which process's death: the bookkeeping behind an IPC
// context's death notifications. Plain state, no I/O: the watcher tells it
// what it learnt and gets back whom to tell. Every recipient is told at
// most once, and not at all once given up. Nothing is kept of a process that
// no recipient waits for (the watcher finds a dead one dead again).
//
// Binders are identities only (never dereferenced). Not thread-safe.
class DeathRecipients {
 public:
  // A serving process: the endpoint and the process behind it.
  struct Process {
    std::string endpoint;
    ProcessIdentity identity;
    friend auto operator<=>(const Process& a, const Process& b) {
      return std::tie(a.endpoint, a.identity.pid, a.identity.startTime, a.identity.uid) <=>
             std::tie(b.endpoint, b.identity.pid, b.identity.startTime, b.identity.uid);
    }
    friend bool operator==(const Process& a, const Process& b) = default;
  };
  struct Notice {
    const IBinder* binder;
    sp<DeathRecipient> recipient;
  };
  enum class Added {
    kWatchNow,   // the first recipient for this process: start watching it
    kWatched,    // the process is watched already
    kDuplicate,  // this recipient already waits on this binder; nothing changes
  };

  Added add(const Process& process, const IBinder* binder, const sp<DeathRecipient>& recipient);
  // True when the recipient was still waiting; it will not be told.
  // `process` receives the binder's process then.
  bool remove(const IBinder* binder, const sp<DeathRecipient>& recipient, Process* process);
  // The binder is going away: its recipients are given up. True when its
  // process is then watched for nobody.
  bool forget(const IBinder* binder, Process* process);
  // The process has gone: every recipient waiting on it, once, in the order
  // they were added.
  std::vector<Notice> died(const Process& process);
  bool watched(const Process& process) const { return waiting_.count(process) != 0; }

 private:
  struct Waiting {
    const IBinder* binder;
    sp<DeathRecipient> recipient;
  };
  // In the order added, per process.
  std::map<Process, std::vector<Waiting>> waiting_;
  std::map<const IBinder*, Process> processOf_;
};

}  // namespace vornix
