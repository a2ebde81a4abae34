/*
 * Tracks clients waiting for a name in three indexes kept in step: by connection, by name, and by
 * (deadline, connection). Registration, expiry and closing each find their connections without a
 * scan. Every path that ends a wait goes through forget, which updates all three together.
 */
#include "Waiters.h"

namespace vornix {

void Waiters::add(const std::string& name, uint64_t connection, Clock::time_point deadline) {
  // Forgetting first makes a new wait replace the connection's old one and removes the old
  // deadline.
  forget(connection);
  byConnection_[connection] = Waiting{name, deadline};
  byName_[name].insert(connection);
  // Pairing the deadline with the connection keeps equal deadlines of different connections as
  // distinct entries.
  byDeadline_.emplace(deadline, connection);
}

std::vector<uint64_t> Waiters::registered(const std::string& name) {
  std::vector<uint64_t> woken;
  const auto found = byName_.find(name);
  if (found == byName_.end()) return woken;
  // Copied before forgetting, because forget erases from this very set and may erase its map
  // entry.
  woken.assign(found->second.begin(), found->second.end());
  for (uint64_t connection : woken) forget(connection);
  return woken;
}

std::vector<uint64_t> Waiters::expired(Clock::time_point now) {
  std::vector<uint64_t> due;
  // byDeadline_ is ordered by time, so the loop stops at the first future deadline. For deadlines
  // at 1 s, 2 s and 5 s with now at 3 s, the first two are collected.
  for (auto it = byDeadline_.begin(); it != byDeadline_.end() && it->first <= now; ++it) {
    due.push_back(it->second);
  }
  // Forgotten only after collecting, since forget erases from byDeadline_.
  for (uint64_t connection : due) forget(connection);
  return due;
}

void Waiters::dropConnection(uint64_t connection) { forget(connection); }

std::optional<Waiters::Clock::time_point> Waiters::nextDeadline() const {
  if (byDeadline_.empty()) return std::nullopt;
  return byDeadline_.begin()->first;
}

void Waiters::forget(uint64_t connection) {
  const auto found = byConnection_.find(connection);
  if (found == byConnection_.end()) return;
  // The name is present whenever the connection is, because add inserts both.
  const auto name = byName_.find(found->second.name);
  name->second.erase(connection);
  // Empty sets are removed, so byName_ holds only names that someone waits for.
  if (name->second.empty()) byName_.erase(name);
  byDeadline_.erase({found->second.deadline, connection});
  byConnection_.erase(found);
}

}  // namespace vornix
