// Processes for the load tool: daemons it starts and stops, and the forked
// client processes that all start their calls at one instant.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vornix::load {

using Clock = std::chrono::steady_clock;

// A program started in the background; SIGTERM, then SIGKILL, when it goes.
class Daemon {
 public:
  Daemon() = default;
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Output goes to `logPath`; `environment` entries (NAME=VALUE) are added.
  bool start(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const std::string& logPath);
  bool running();
  void stop();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// What one client process did.
struct ClientCounts {
  uint64_t roundTrips = 0;
  uint64_t failures = 0;
};

// A client: `setup` runs first (connecting, warming up) and says whether the
// process can take part; `work` then makes the calls and counts them.
struct Client {
  std::function<bool()> setup;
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

// Forks `processes` clients, waits until all are set up, starts them at once
// and waits for them to finish (each within `bound`).
RunResult runClients(int processes, const Client& client, std::chrono::seconds bound);

// True when a stream socket at `path` accepts a connection.
bool connectable(const std::string& path);

// The full path of `program` found in PATH, or empty.
std::string findInPath(const std::string& program);

// VmRSS of a process in KiB, -1 when unknown; its open descriptor count.
long residentKiB(pid_t pid);
long openFds(pid_t pid);

}  // namespace vornix::load
