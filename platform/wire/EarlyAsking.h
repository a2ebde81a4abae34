#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vornix {

// Whether a receiver about to sleep for an answer should first ask for it a
// little while without sleeping, yielding the CPU between tries: worth it
// when a peer on another CPU answers within microseconds (the sleep and the
// wake-up cost more than the wait), a waste when the peer is slow, when the
// bytes trickle, or when other tasks want the CPU (a task that yields never
// sleeps, and loses the preference the scheduler gives one that wakes).
//
// The policy learns from every window it grants: an answer within it pays;
// a window that passes without one is a miss, and kMissesToPause misses in a
// row, or one yield after which another task had run, pause asking for a
// while that doubles each time asking fails again (from kFirstPause up to
// kLongestPause) and starts over once a window pays. Before its first
// yield a window asks whether the machine has a CPU to spare (cpusCrowded());
// when not, asking stops for kCrowdedPause, which does not grow: the load
// says nothing of the peer. A window lasts as long
// as the policy was made with (kWindow for a client), so that asking costs
// at most that a wait, and while paused nothing. Time is passed in, so that
// the rules can be tried on any clock.
//
// Not thread-safe: each receiver (a connection, a loop) keeps its own.
class EarlyAsking {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::microseconds kWindow{50};
  // A yield that took longer ran another task meanwhile.
  static constexpr std::chrono::microseconds kYieldRanAnother{20};
  static constexpr int kMissesToPause = 4;
  static constexpr std::chrono::milliseconds kFirstPause{250};
  static constexpr std::chrono::milliseconds kLongestPause{60000};
  // Long enough that reading the load costs nothing measurable, short
  // enough that asking comes back soon after the load goes.
  static constexpr std::chrono::milliseconds kCrowdedPause{20};

  // Windows of `window`; zero never asks.
  explicit EarlyAsking(std::chrono::microseconds window) : window_(window) {}
  // A client's: kWindow where asking can pay at all (pollingPaysOff()).
  static EarlyAsking forClient();

  // Tries `attempt` (true once it got something) without sleeping, yielding
  // between tries, for as long as the window granted now lasts; learns from
  // how that went. True when an attempt succeeded.
  bool ask(const std::function<bool()>& attempt);

  // How long to ask before sleeping, from `now`: zero when not at all.
  std::chrono::microseconds window(Clock::time_point now) const {
    return now >= pausedUntil_ ? window_ : std::chrono::microseconds(0);
  }
  // The window granted at `now` brought the answer.
  void answered();
  // The window granted ended at `now` without an answer.
  void missed(Clock::time_point now);
  // A yield inside the window took `took`; true when asking should stop now
  // (another task ran), which also pauses it.
  bool yielded(std::chrono::nanoseconds took, Clock::time_point now);
  // At `now` more tasks wanted the CPUs than there are.
  void crowded(Clock::time_point now);

 private:
  void pause(Clock::time_point now);

  std::chrono::microseconds window_;
  int misses_ = 0;
  std::chrono::milliseconds nextPause_ = kFirstPause;
  Clock::time_point pausedUntil_{};
};

}  // namespace vornix
