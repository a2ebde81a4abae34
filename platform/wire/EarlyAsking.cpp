/*
 * Applies the asking policy: ask() runs one window of non-blocking attempts and yields, and feeds
 * its outcome to answered, missed, crowded or yielded, which keep the miss count and pause that
 * later windows consult.
 */
#include "EarlyAsking.h"

#include <sched.h>

#include <algorithm>

#include "CpuLoad.h"

namespace vornix {

EarlyAsking EarlyAsking::forClient() {
  // With one allowed CPU the window is zero, so ask() never tries.
  return EarlyAsking(pollingPaysOff() ? kWindow : std::chrono::microseconds(0));
}

bool EarlyAsking::ask(const std::function<bool()>& attempt) {
  Clock::time_point now = Clock::now();
  // While paused the window is zero, so the loop never runs and nothing is learnt.
  const Clock::time_point until = now + window(now);
  bool checked = false;
  while (now < until) {
    if (attempt()) {
      answered();
      return true;
    }
    Clock::time_point before = Clock::now();
    if (before >= until) {
      missed(before);
      return false;
    }
    // Asked once a window, before the first yield: on a crowded machine
    // that yield alone would lose a time slice.
    if (!checked) {
      checked = true;
      if (cpusCrowded()) {
        crowded(before);
        return false;
      }
      // Restarted so that the load check's own cost is not taken for time spent in the yield.
      before = Clock::now();
    }
    ::sched_yield();
    now = Clock::now();
    if (yielded(now - before, now)) return false;
  }
  return false;
}

void EarlyAsking::answered() {
  misses_ = 0;
  nextPause_ = kFirstPause;
}

void EarlyAsking::missed(Clock::time_point now) {
  if (++misses_ >= kMissesToPause) pause(now);
}

bool EarlyAsking::yielded(std::chrono::nanoseconds took, Clock::time_point now) {
  if (took < kYieldRanAnother) return false;
  pause(now);
  return true;
}

void EarlyAsking::crowded(Clock::time_point now) { pausedUntil_ = now + kCrowdedPause; }

void EarlyAsking::pause(Clock::time_point now) {
  misses_ = 0;
  pausedUntil_ = now + nextPause_;
  // From 250 ms the pauses run 500, 1000, 2000 ms and so on, capped at 60 s; answered() restarts
  // them at 250 ms.
  nextPause_ = std::min(nextPause_ * 2, kLongestPause);
}

}  // namespace vornix
