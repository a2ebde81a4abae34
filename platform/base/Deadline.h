#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace vornix {

// The moment by which a call must have ended. A value type; any thread.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(Clock::time_point at) : at_(at) {}
  static Deadline after(std::chrono::milliseconds timeout) {
    return Deadline(Clock::now() + timeout);
  }

  Clock::time_point at() const { return at_; }
  bool expired() const { return Clock::now() >= at_; }
  // What is left, never negative.
  std::chrono::milliseconds remaining() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
  }

 private:
  Clock::time_point at_;
};

// The timeout in milliseconds of a wait that must not end before `due`
// (seen from `now`): what is left in whole milliseconds plus one, since a
// wait of whole milliseconds may otherwise end just before it.
inline int wakeTimeoutMs(Deadline::Clock::time_point due, Deadline::Clock::time_point now) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX - 1) + 1);
}

}  // namespace vornix
