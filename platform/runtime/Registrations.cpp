#include "Registrations.h"

#include <algorithm>

namespace vornix {

void Registrations::registered(const String16& name, const sp<LocalBinder>& service,
                               Connection over) {
  services_.emplace_back(name, service);
  if (over != nullptr && over == watched_) return;
  if (over != nullptr && watched_ == nullptr && !retrying_) {
    watched_ = over;
    return;
  }
  // The connection is gone already, or the names now span two connections:
  // register them all again (a retry already pending does that).
  if (watched_ != nullptr || !retrying_) lost();
}

void Registrations::lost() {
  watched_ = nullptr;
  retrying_ = true;
  backoff_ = kFirstRetry;
  retryLater(backoff_);
}

bool Registrations::due() const { return retrying_ && now_() >= retryAt_; }

void Registrations::retried(Connection over) {
  if (over == nullptr) {
    backoff_ = std::min(backoff_ * 2, kLongestRetry);
    retryLater(backoff_);
    return;
  }
  watched_ = over;
  retrying_ = false;
}

std::optional<Registrations::Clock::time_point> Registrations::dueAt() const {
  if (!retrying_) return std::nullopt;
  return retryAt_;
}

void Registrations::retryLater(std::chrono::milliseconds wait) { retryAt_ = now_() + wait; }

}  // namespace vornix
