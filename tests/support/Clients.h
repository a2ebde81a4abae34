// The one way a test (or the load tool) runs a body of library client code:
// defaultServiceManager() and calls on what it hands out, against the
// service manager at a given socket path. The body's int is its result: 0
// for success, else a code naming the step that failed.
//
// Today every body runs in a forked child. The library keeps its
// connections process-wide, so a body must start with none of its own, and
// the process that runs the tests never connects itself. A body that changes
// its process (its uid) forks a Child of its own instead. One owner per
// Client; not thread-safe.
#pragma once

#include <functional>
#include <string>

#include "Processes.h"

namespace vornix::test {

using ClientBody = std::function<int()>;

class Client {
 public:
  // Starts `body` against the manager at `socketPath` (empty: a body that
  // needs none). False when it could not be started.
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
