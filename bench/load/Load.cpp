#include "Load.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "Clients.h"

namespace vornix::load {
namespace {

using test::Clock;

// One client process's slot in memory shared by all of them.
struct Slot {
  std::atomic<int> ready{0};
  std::atomic<int> done{0};
  std::atomic<uint64_t> roundTrips{0};
  std::atomic<uint64_t> failures{0};
  std::atomic<int64_t> endNs{0};
};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

RunResult runClients(const std::string& socketPath, int processes, const Client& client,
                     std::chrono::seconds bound) {
  RunResult result;
  const auto count = static_cast<size_t>(processes);
  test::Shared<Slot> slots(count);
  test::Pipe go;
  if (!slots || !go.read) {
    result.processesFailed = processes;
    return result;
  }
  std::vector<test::Client> clients(count);
  for (size_t i = 0; i < count; ++i) {
    // A client that cannot be started leaves its slot empty.
    clients[i].start(socketPath, [&](const sp<IServiceManager>& manager) {
      go.write.reset();
      Slot& slot = slots[i];
      if (!client.setup(manager)) return 2;
      slot.ready = 1;
      // The end of file on the pipe is the signal to start.
      char byte = 0;
      while (::read(go.read.get(), &byte, 1) < 0 && errno == EINTR) {}
      const ClientCounts counts = client.work();
      slot.roundTrips = counts.roundTrips;
      slot.failures = counts.failures;
      slot.endNs = nowNs();
      slot.done = 1;
      return 0;
    });
  }
  go.read.reset();

  // Every process set up (or ended trying) before the clock starts.
  test::eventually(
      [&] {
        for (size_t i = 0; i < count; ++i) {
          if (slots[i].ready != 1 && clients[i].running()) return false;
        }
        return true;
      },
      std::chrono::seconds(60));
  const int64_t startNs = nowNs();
  go.write.reset();

  const Clock::time_point deadline = Clock::now() + bound;
  int64_t lastEndNs = startNs;
  for (size_t i = 0; i < count; ++i) {
    clients[i].wait(
        std::max(std::chrono::duration_cast<test::milliseconds>(deadline - Clock::now()),
                 test::milliseconds{0}));
    const Slot& slot = slots[i];
    if (slot.done != 1) {
      ++result.processesFailed;
      continue;
    }
    result.roundTrips += slot.roundTrips;
    result.failures += slot.failures;
    lastEndNs = std::max<int64_t>(lastEndNs, slot.endNs);
  }
  result.seconds = static_cast<double>(lastEndNs - startNs) / 1e9;
  return result;
}

}  // namespace vornix::load
