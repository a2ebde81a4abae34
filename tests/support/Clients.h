// The one way a test (or the load tool) runs a body of library client code
// against the service manager at a socket path. The body is handed that
// manager (null when none could be reached there) and calls on what it hands
// out; its int is its result: 0 for success, else a code naming the step
// that failed.
//
// Today every body runs in a forked child, through the child's default IPC
// context: a body starts with no connections of its own, and the process
// that runs the tests never connects. Since a body reaches the manager only
// through what it is handed, running it in-process (a context of its own,
// on a thread) changes Client alone. A body that changes its process (its
// uid) or tests the process-wide default forks a Child of its own instead.
// One owner per Client; not thread-safe.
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

// Runs `body` to its end within `bound`: start, then wait.
int runClient(const std::string& socketPath, const ClientBody& body,
              milliseconds bound = kChildBound);

}  // namespace vornix::test
