#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Connection.h"
#include "Deadline.h"
#include "ObjectId.h"
#include "ProcessIdentity.h"
#include "vornix/Status.h"

namespace vornix {

// An IPC context's client connections: at most one per endpoint, opened on
// first use and kept for the life of the context. A connection found dead
// (its peer gone) is replaced by a fresh one on the next use, so a peer that
// comes back on the same endpoint is reached again.
//
// A reference names the process that must serve its endpoint. A new
// connection sends nothing before the peer's credentials (uid, pid, and the
// pid's start time) are found to be that process's, and a kept connection
// serves only references to the process it was checked for: a mismatch, or
// a peer that has gone, is DEAD_OBJECT, never a silent reconnect to whoever
// holds the address now. An unknown process (the service manager's own
// object, reached through its trusted path) is not checked.
//
// Every call has a deadline, the call timeout from its start unless the
// caller gives one. A call that times out drops its connection, and for as
// long as the call timeout every later call to that endpoint fails at once
// with TIMED_OUT, whatever reference it goes through: a stopped peer costs
// one timeout, not one per call, and is tried again afterwards.
//
// Thread-safe.
class ConnectionPool {
 public:
  static constexpr std::chrono::milliseconds kDefaultCallTimeout{25000};

  std::chrono::milliseconds callTimeout() const {
    return std::chrono::milliseconds(timeoutMs_.load());
  }
  void setCallTimeout(std::chrono::milliseconds timeout) { timeoutMs_ = timeout.count(); }
  // The deadline of a call that starts now.
  Deadline deadline() const { return Deadline::after(callTimeout()); }

  // A usable connection to `endpoint`, connecting when there is none or
  // when the one there was found closed (which costs a system call).
  status_t connection(const std::string& endpoint, std::shared_ptr<Connection>* out);
  // One transaction with the object `object` at `endpoint`. Skips the idle
  // check of connection(): a connection whose peer went away while it was
  // idle takes none of the request, and the call is then made once more on
  // a fresh connection.
  status_t transact(const std::string& endpoint, const ProcessIdentity& process,
                    const ObjectId& target, uint32_t code, uint32_t flags, const Parcel& data,
                    Parcel* reply, Deadline deadline);
  // OK when a connection to `endpoint`, served by `process`, is kept or can
  // be made: the process is there, without a call to it. `out`, when given,
  // receives that connection.
  status_t reach(const std::string& endpoint, const ProcessIdentity& process, Deadline deadline,
                 std::shared_ptr<Connection>* out = nullptr);
  // The connection kept for `endpoint` as it is, with no check and no
  // connecting: null when there is none or it is known dead. Lets a caller
  // hold the very connection its last transaction went over.
  std::shared_ptr<Connection> kept(const std::string& endpoint);
  // Forgets the connection to `endpoint`; the next use connects anew.
  void drop(const std::string& endpoint);

 private:
  // The connection to `endpoint`, kept or new (*created); a kept one must
  // pass the idle check when `checkIdle`, else only be alive.
  status_t obtain(const std::string& endpoint, const ProcessIdentity& process, bool checkIdle,
                  Deadline deadline, std::shared_ptr<Connection>* out, bool* created);
  // Endpoints that timed out lately fail at once (callers hold mutex_).
  bool quarantined(const std::string& endpoint);
  void timedOut(const std::string& endpoint);

  std::atomic<int64_t> timeoutMs_{kDefaultCallTimeout.count()};
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> connections_;
  // Until when each endpoint that timed out fails at once.
  std::map<std::string, Deadline::Clock::time_point> quarantine_;
};

}  // namespace vornix
