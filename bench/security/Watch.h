// The watching side of the security benchmark, run by root while the
// attacker works: the target's memory and descriptors, read from /proc, and
// one of root's commands run again and again and judged.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace vornix::bench {

using Clock = std::chrono::steady_clock;

struct ProcessSample {
  uint64_t rssKib = 0;
  uint64_t descriptors = 0;
};

// VmRSS and the number of open descriptors of `pid`; false when the process
// has gone or may not be looked at.
bool sampleProcess(pid_t pid, ProcessSample* sample);

// A descriptor that becomes readable when the child `pid` has ended; none
// when the kernel offers no such descriptor.
UniqueFd exitOf(pid_t pid);

// Runs one command again and again, one run at a time with `gap` between
// runs, and judges every run: it must exit 0 within `timeout`, having
// printed exactly `expected` (its standard output and error together).
// Driven by its owner's poll loop: wait on fds() until due() at the latest,
// then call advance(). A run still going when the probe is destroyed is
// killed. Single-threaded.
class Probe {
 public:
  struct Results {
    uint64_t runs = 0;
    uint64_t right = 0;
    // Of every judged run: when it started, and how long it took to exit.
    std::vector<Clock::time_point> startedAt;
    std::vector<double> latenciesMs;
    // What the first wrong run did, empty while none was.
    std::string firstFailure;
  };

  Probe(std::vector<std::string> command, std::string expected, std::chrono::milliseconds gap,
        std::chrono::milliseconds timeout);
  ~Probe();
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // The descriptors that tell that the running run has output or ended.
  void fds(std::vector<pollfd>* fds) const;
  // The latest moment advance() must be called again.
  Clock::time_point due() const;
  // Takes the running run's output; judges it when it ended, kills and
  // judges it when it overran; then starts the next run when `startMore`
  // and the gap has passed.
  void advance(Clock::time_point now, bool startMore);
  bool running() const { return run_.has_value(); }
  const Results& results() const { return results_; }
  // Forgets what was judged so far (the runs before the attack).
  void clearResults() { results_ = Results(); }

 private:
  struct Run {
    pid_t pid = -1;
    // Its standard output and error, read as they come so that it never
    // blocks on a full pipe.
    UniqueFd output;
    // Readable once the run has ended, so that its latency is not rounded
    // up to the owner's next wake-up.
    UniqueFd exited;
    Clock::time_point started;
    std::string printed;
  };

  void start(Clock::time_point now);
  void drain();
  void judge(int waitStatus, bool overran, Clock::time_point now);
  void fail(const std::string& why);

  const std::vector<std::string> command_;
  const std::string expected_;
  const std::chrono::milliseconds gap_;
  const std::chrono::milliseconds timeout_;
  // The run going on; none between runs.
  std::optional<Run> run_;
  // The gap after the last run ends here.
  Clock::time_point nextStart_;
  Results results_;
};

}  // namespace vornix::bench
