#include "ProcessSetup.h"

#include <csignal>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

namespace vornix {
namespace {

constexpr int kOwnPagesFrom = 64 * 1024;

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

void blockStopSignals() {
  const sigset_t signals = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void prepareServingProcess() {
  raiseDescriptorLimit();
  ::signal(SIGPIPE, SIG_IGN);
  // Every buffer of a large frame gets pages of its own, which go back to
  // the system when it is freed: memory follows the clients that hold it,
  // instead of staying with the process after they leave.
  ::mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
  // Before anything can be reached: whoever sees the process may already
  // ask it to stop, and that request must reach the loop, not end the process.
  blockStopSignals();
}

}  // namespace vornix
