#include "EarlyAsking.h"

#include <algorithm>

#include "Socket.h"

namespace vornix {

EarlyAsking EarlyAsking::forClient() {
  return EarlyAsking(pollingPaysOff() ? kWindow : std::chrono::microseconds(0));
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

void EarlyAsking::pause(Clock::time_point now) {
  misses_ = 0;
  pausedUntil_ = now + nextPause_;
  nextPause_ = std::min(nextPause_ * 2, kLongestPause);
}

}  // namespace vornix
