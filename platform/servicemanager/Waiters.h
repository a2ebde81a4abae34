#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vornix {

// Clients of the service manager that wait for a name to be registered,
// each until its deadline: which to answer when a name arrives, and which
// when time runs out. Plain state over time points, no I/O. A connection
// waits for one name at a time (its calls are answered in order).
//
// Not thread-safe; the daemon uses it from its one loop thread.
class Waiters {
 public:
  using Clock = std::chrono::steady_clock;

  void add(const std::string& name, uint64_t connection, Clock::time_point deadline);
  // The connections waiting for `name`, which stop waiting.
  std::vector<uint64_t> registered(const std::string& name);
  // The connections whose deadline is `now` or earlier, which stop waiting.
  std::vector<uint64_t> expired(Clock::time_point now);
  // A connection that closed stops waiting.
  void dropConnection(uint64_t connection);
  // The soonest deadline, if anyone waits.
  std::optional<Clock::time_point> nextDeadline() const;
  size_t size() const { return byConnection_.size(); }

 private:
  struct Waiting {
    std::string name;
    Clock::time_point deadline;
  };
  void forget(uint64_t connection);

  std::map<uint64_t, Waiting> byConnection_;
  std::map<std::string, std::set<uint64_t>> byName_;
  std::set<std::pair<Clock::time_point, uint64_t>> byDeadline_;
};

}  // namespace vornix
