// The load loop of vornix-load: P client processes that each set up (connect,
// warm up), then start their calls at one instant, and the counts and time
// they report. The processes are the test kit's clients
// (tests/support/Clients.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "vornix/IServiceManager.h"

namespace vornix::load {

// What one client process did.
struct ClientCounts {
  uint64_t roundTrips = 0;
  uint64_t failures = 0;
};

// A client: `setup` runs first, handed the service manager (null when there
// is none, or none is asked for), and says whether the process can take
// part; `work` then makes the calls and counts them.
struct Client {
  std::function<bool(const sp<IServiceManager>& manager)> setup;
  std::function<ClientCounts()> work;
};

struct RunResult {
  uint64_t roundTrips = 0;
  uint64_t failures = 0;
  int processesFailed = 0;  // could not set up, crashed or overran the bound
  double seconds = 0;       // from the common start to the last process's end
  bool ok() const { return processesFailed == 0 && failures == 0; }
  double perSecond() const { return seconds > 0 ? static_cast<double>(roundTrips) / seconds : 0; }
};

// Starts `processes` clients against the service manager at `socketPath`
// (empty for clients of something else), waits until all are set up, starts
// them at once and waits for them to finish (each within `bound`).
RunResult runClients(const std::string& socketPath, int processes, const Client& client,
                     std::chrono::seconds bound);

}  // namespace vornix::load
