// The one way a test (or the load tool) runs a body of library client code
// against the service manager at a socket path. The body is handed that
// manager (null when none could be reached there) and calls on what it hands
// out; its int is its result: 0 for success, else a code naming the step
// that failed.
//
// A Client runs its body in a forked child, through the child's default IPC
// context, for what only processes show: several processes at once, a host
// killed with its process, a uid of its own. A body starts with no
// connections of its own. A plain call or two from the test itself needs no
// process: inProcessManager() is a client in the test process, on an IPC
// context of its own. One owner per Client; not thread-safe.
#pragma once

#include <functional>
#include <string>

#include "Processes.h"
#include "vornix/IServiceManager.h"

namespace vornix::test {

using ClientBody = std::function<int(const sp<IServiceManager>& manager)>;

class Client {
 public:
  // Starts `body` against the manager at `socketPath` (empty: a body that
  // needs none, handed null). False when it could not be started.
  bool start(const std::string& socketPath, const ClientBody& body);
  // The body's result once it has ended within `bound`; -1 when it crashed,
  // or hung and was ended.
  int wait(milliseconds bound = kChildBound);
  // True while the body has not ended.
  bool running();
  // Ends the body where it is.
  void kill();

 private:
  Child child_;
};

// The manager at `socketPath` through a fresh IPC context of the calling
// process, which goes when the last reference to it does; null when none can
// be reached there.
sp<IServiceManager> inProcessManager(const std::string& socketPath);

// Runs `body` to its end within `bound`: start, then wait.
int runClient(const std::string& socketPath, const ClientBody& body,
              milliseconds bound = kChildBound);

}  // namespace vornix::test
