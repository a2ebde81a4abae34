#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "vornix/LocalBinder.h"
#include "vornix/RefBase.h"
#include "vornix/String16.h"

namespace vornix {

// A runtime's names and whether the service manager holds them: which
// connection to the manager to watch, and when to register everything again
// after that connection was lost. Plain state over an injected clock, no
// I/O: the runtime reports what happened and asks what to do.
//
// Registrations belong to the connection they were made over. While every
// name went over the one watched connection there is nothing to do. When
// that connection closes, or names end up spread over two connections,
// everything is registered again, first after 50 ms, then with the wait
// doubling up to 2 s until one attempt registers every name over a single
// connection.
//
// Connections are identities only (never dereferenced). Not thread-safe.
class Registrations {
 public:
  using Clock = std::chrono::steady_clock;
  using Connection = const void*;

  static constexpr std::chrono::milliseconds kFirstRetry{50};
  static constexpr std::chrono::milliseconds kLongestRetry{2000};

  explicit Registrations(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  // `name` was registered just now over `over` (null: the connection is gone
  // already).
  void registered(const String16& name, const sp<LocalBinder>& service, Connection over);
  // The watched connection closed (the runtime stops watching it): every name
  // must be registered again.
  void lost();
  // True when an attempt to register everything again is due now.
  bool due() const;
  // The outcome of that attempt: the connection every name went over, or null
  // when the attempt failed or the names did not all go over one.
  void retried(Connection over);
  // When the next attempt is due; none while none is pending.
  std::optional<Clock::time_point> dueAt() const;

  const std::vector<std::pair<String16, sp<LocalBinder>>>& services() const { return services_; }
  // The connection the runtime must watch; null while none holds every name.
  Connection watched() const { return watched_; }
  bool retrying() const { return retrying_; }

 private:
  void retryLater(std::chrono::milliseconds wait);

  std::function<Clock::time_point()> now_;
  std::vector<std::pair<String16, sp<LocalBinder>>> services_;
  Connection watched_ = nullptr;
  bool retrying_ = false;
  Clock::time_point retryAt_{};
  std::chrono::milliseconds backoff_ = kFirstRetry;
};

}  // namespace vornix
