// Run: the state one invocation of the tool shares between its entry point
// and its verbs — the service manager, the arguments with the cursor into
// them, the exit status and whether the usage text is to be printed at the
// end. Verbs set the last two only through Report.h. Not thread-safe: the
// tool is one thread, and so is each test that builds a Run.
#pragma once

#include "vornix/IServiceManager.h"
#include "vornix/RefBase.h"

namespace vornix::tool {

// Exit statuses besides 0.
inline constexpr int kExitUsageError = 10;        // bad command line, missing service, failed call
inline constexpr int kExitNoServiceManager = 20;  // none, or one that failed

struct Run {
  sp<IServiceManager> sm;
  int argc = 0;
  char** argv = nullptr;
  // The index of the next argument to look at; in the tool this is getopt's
  // optind itself, so that option parsing and verbs share one position.
  int& cursor;
  int status = 0;
  bool usageWanted = false;
  // Whether the service manager has answered a call of this run yet: a
  // manager that fails before that was never there for the run.
  bool managerAnswered = false;
};

}  // namespace vornix::tool
