#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"
#include "vornix/RefBase.h"
#include "vornix/Status.h"
#include "vornix/String16.h"

namespace vornix {

class IpcContext;
class RuntimeState;

// Hosts a process's objects: answers transactions from other processes and
// keeps the process's services registered with the service manager.
//
// A host listens on no address of its own. Its only socket is the service
// manager's: the runtime links up with the manager (speaking for the
// process's peer), and the manager hands it the connections clients ask
// for, telling it who each client is. So a host reaches and is reached from
// any network, pid, mount or user namespace in which the manager's socket
// can be opened, whatever /proc shows. Services registered with addService,
// and the link itself, are set up again, with a bounded back-off, whenever
// the service manager is lost and one is back; references handed out before
// stay good, since the process stays the same peer.
//
// start() changes the whole process, not only the runtime: it raises the
// soft limit on open descriptors to the hard limit, ignores SIGPIPE (a
// client that goes away must not end the host), makes the allocator give
// every block of 64 KiB or more pages of its own (so that what clients made
// the host hold goes back to the system when they leave), and blocks SIGTERM
// and SIGINT in the calling thread, which run() then takes as its stop
// request. Start the runtime before any other thread, or block those two
// signals in the other threads too.
//
// One runtime per IPC context (by default, per process). Its methods run on
// the thread that calls run(), and so do hosted objects unless
// Options::threads asks for more; requestStop() (async-signal-safe) and
// reply() may be called from anywhere.
class ServiceRuntime {
 public:
  struct Options {
    // For the service manager itself: listen on this filesystem path
    // (created with mode 0666, an existing stale socket replaced) instead of
    // linking up with a manager. Empty for every other process.
    std::string socketPath;
    // For the service manager itself: a listening socket handed over by the
    // system (socket activation); -1 for none. Takes precedence over
    // socketPath.
    int listenFd = -1;
    // Connections beyond this many in all are refused: accepted, answered
    // TOO_MANY_CONNECTIONS and closed at once.
    size_t maxConnections = 4096;
    // A uid other than root and this process's own may hold at most this
    // many connections, and such uids together never the last quarter of
    // maxConnections (256 at most), kept for root and this process's uid.
    size_t maxConnectionsPerUid = 256;
    // A connection that holds part of a frame this long without completing
    // it is closed.
    std::chrono::milliseconds frameTimeout{5000};
    // Of every 100 ms, the runtime spends at most this long serving one uid
    // other than root and this process's own; past it that uid's
    // connections wait, unread, for the next 100 ms. However fast a peer
    // sends, it keeps the runtime busy a quarter of the time at most, and
    // leaves the CPU to everyone else the rest. 0 for no bound.
    std::chrono::milliseconds busyPerUid{25};
    // After serving something the runtime keeps asking for more without
    // sleeping for this long, giving the CPU up between tries, before it
    // sleeps: a client in a series of calls is answered without waking the
    // runtime each time. At most this much CPU is spent after each burst of
    // work; 0 makes the runtime sleep at once, as it always does when the
    // process may run on one CPU only.
    std::chrono::microseconds pollWindow{50};
    // Threads that run transactions: 1 runs them on the thread of run(), in
    // the order they come; more run those of different connections at the
    // same time (each connection's still in order), so that a slow call in
    // one service no longer holds up the others. With more than one, hosted
    // objects must be thread-safe.
    size_t threads = 1;
  };

  // A runtime of the process's default IPC context.
  ServiceRuntime();
  // A runtime of another context (tests run several in one process).
  explicit ServiceRuntime(const sp<IpcContext>& context);
  ~ServiceRuntime();
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;

  // Links up with the context's service manager (when there is none yet,
  // later, by itself), or for the manager opens its socket. Must come before
  // anything else. Fails only when the process cannot serve at all.
  status_t start(const Options& options);
  // The object that answers transactions on object id 0 (the service
  // manager's own object).
  void setContextObject(const sp<LocalBinder>& object);
  // Registers `service` under `name` with the service manager now, and again
  // after every loss of the service manager.
  status_t addService(const String16& name, const sp<LocalBinder>& service);
  // Called with a connection's id when that connection closes.
  void setConnectionClosedHandler(std::function<void(uint64_t connection)> handler);
  // Called on the loop thread after every wake-up; returns when it wants to
  // be called again at the latest (none: no bound).
  using Clock = std::chrono::steady_clock;
  void setIdleHandler(std::function<std::optional<Clock::time_point>()> handler);
  // The answer to a transaction whose onTransact returned REPLY_LATER, for
  // the caller's connection (Caller::connection); dropped when that has
  // closed. From any thread.
  void reply(uint64_t connection, status_t status, Parcel reply);
  // Serves until SIGTERM or SIGINT arrives or requestStop() is called;
  // returns OK then, or the status of a failure of the loop itself.
  status_t run();
  void requestStop();

 private:
  std::unique_ptr<RuntimeState> state_;
};

}  // namespace vornix
