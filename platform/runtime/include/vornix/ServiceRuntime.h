#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "vornix/LocalBinder.h"
#include "vornix/RefBase.h"
#include "vornix/Status.h"
#include "vornix/String16.h"

namespace vornix {

class IpcContext;
class RuntimeState;

// Hosts a process's objects: listens on the process's endpoint, answers
// transactions from other processes and keeps the process's services
// registered with the service manager.
//
// Services registered with addService are registered again, with a bounded
// back-off, whenever the connection to the service manager is lost and a
// service manager is back.
//
// start() changes the whole process, not only the runtime: it raises the
// soft limit on open descriptors to the hard limit, ignores SIGPIPE (a
// client that goes away must not end the host), makes the allocator give
// every block of 64 KiB or more pages of its own (so that what clients made
// the host hold goes back to the system when they leave), and blocks SIGTERM
// and SIGINT in the calling thread, which run() then takes as its stop
// request. A socket path is bound under a umask of 0111 for that moment.
// Start the runtime before any other thread, or block those two signals in
// the other threads too.
//
// One runtime per IPC context (by default, per process). All its methods
// and all hosted objects run on the thread that calls run(); requestStop()
// alone may be called from elsewhere (it is async-signal-safe).
class ServiceRuntime {
 public:
  struct Options {
    // Listen on this filesystem path (created with mode 0666, an existing
    // stale socket replaced). Empty: an abstract endpoint named after the
    // process, which vanishes with it.
    std::string socketPath;
    // A listening socket handed over by the system (socket activation);
    // -1 for none. Takes precedence over socketPath.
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
    // The service manager to register with; empty for serviceManagerPath().
    std::string serviceManagerPath;
  };

  // A runtime of the process's default IPC context.
  ServiceRuntime();
  // A runtime of another context (tests run several in one process).
  explicit ServiceRuntime(const sp<IpcContext>& context);
  ~ServiceRuntime();
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;

  // Opens the endpoint. Must come before anything else.
  status_t start(const Options& options);
  // The object that answers transactions on object id 0 (the service
  // manager's own object).
  void setContextObject(const sp<LocalBinder>& object);
  // Registers `service` under `name` with the service manager now, and again
  // after every loss of the service manager.
  status_t addService(const String16& name, const sp<LocalBinder>& service);
  // Called with a connection's id when that connection closes.
  void setConnectionClosedHandler(std::function<void(uint64_t connection)> handler);
  // Serves until SIGTERM or SIGINT arrives or requestStop() is called;
  // returns OK then, or the status of a failure of the endpoint itself.
  status_t run();
  void requestStop();

 private:
  std::unique_ptr<RuntimeState> state_;
};

}  // namespace vornix
