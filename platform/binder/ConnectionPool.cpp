#include "ConnectionPool.h"

#include <algorithm>

namespace vornix {

// Connections taken out of the pool under its lock, closed once it is
// released: declared before the lock, so destroyed after it.
using Closing = std::vector<std::shared_ptr<Connection>>;

size_t ConnectionPool::kept() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_.size();
}

bool ConnectionPool::quarantined(const Peer& peer) {
  if (quarantine_.empty()) return false;
  auto found = quarantine_.find(peer);
  if (found == quarantine_.end()) return false;
  if (Deadline::Clock::now() < found->second) return true;
  quarantine_.erase(found);
  return false;
}

void ConnectionPool::quarantineLocked(const Peer& peer) {
  const Deadline::Clock::time_point until = Deadline::after(callTimeout()).at();
  if (quarantine_.size() >= kMaxQuarantined && quarantine_.count(peer) == 0) {
    const Deadline::Clock::time_point now = Deadline::Clock::now();
    std::erase_if(quarantine_, [now](const auto& entry) { return entry.second <= now; });
    if (quarantine_.size() >= kMaxQuarantined) {
      quarantine_.erase(
          std::min_element(quarantine_.begin(), quarantine_.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  quarantine_[peer] = until;
}

void ConnectionPool::timedOut(const Peer& peer, const std::shared_ptr<Connection>& connection) {
  Closing closed;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the connection that timed out goes; another may have replaced it.
  auto found = connections_.find(peer);
  if (found != connections_.end() && connection && found->second.connection != connection) return;
  if (found != connections_.end()) {
    closed.push_back(std::move(found->second.connection));
    connections_.erase(found);
  }
  quarantineLocked(peer);
}

size_t ConnectionPool::forCallsLocked() const {
  return static_cast<size_t>(std::count_if(
      connections_.begin(), connections_.end(),
      [](const auto& entry) { return !entry.second.watched && !entry.first.isManager(); }));
}

status_t ConnectionPool::makeRoomLocked(Closing* closed) {
  const size_t max = max_.load();
  while (forCallsLocked() + connecting_ >= max) {
    // Dead ones first, then the least recently used.
    auto victim = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      const Kept& kept = it->second;
      // Copies are made under the lock, so a count of one cannot be stale.
      if (kept.watched || it->first.isManager() || kept.connection.use_count() != 1) continue;
      if (victim == connections_.end()) {
        victim = it;
        continue;
      }
      const bool dead = !kept.connection->alive();
      const bool victimDead = !victim->second.connection->alive();
      if (dead != victimDead ? dead : kept.used < victim->second.used) victim = it;
    }
    if (victim == connections_.end()) return TOO_MANY_CONNECTIONS;
    closed->push_back(std::move(victim->second.connection));
    connections_.erase(victim);
  }
  return OK;
}

status_t ConnectionPool::obtain(const Peer& peer, bool fresh, For purpose, Deadline deadline,
                                std::shared_ptr<Connection>* out, bool* created) {
  if (created) *created = false;
  // The manager's one connection is never closed to make room, nor counted.
  const bool counted = purpose == For::kCall && !peer.isManager();
  Closing closed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quarantined(peer)) return TIMED_OUT;
    auto found = connections_.find(peer);
    if (found != connections_.end()) {
      Kept& kept = found->second;
      if (fresh ? kept.connection->usable() : kept.connection->alive()) {
        kept.used = ++ticks_;
        if (purpose == For::kWatch) kept.watched = true;
        *out = kept.connection;
        return OK;
      }
      closed.push_back(std::move(kept.connection));
      connections_.erase(found);
    }
    if (counted) {
      if (status_t status = makeRoomLocked(&closed); status != OK) return status;
      ++connecting_;
    }
  }
  UniqueFd socket;
  const status_t status = connector_.connect(peer, deadline, &socket);
  std::shared_ptr<Connection> made;
  if (status == OK) made = std::make_shared<Connection>(std::move(socket));
  std::lock_guard<std::mutex> lock(mutex_);
  if (counted) --connecting_;
  if (status != OK) {
    if (status == TIMED_OUT) {
      // As timedOut(peer, nullptr): whatever connection the peer has goes.
      if (auto found = connections_.find(peer); found != connections_.end()) {
        closed.push_back(std::move(found->second.connection));
        connections_.erase(found);
      }
      quarantineLocked(peer);
    }
    return status;
  }
  // Another call may have connected meanwhile: one connection per peer is
  // kept, and the other call's serves this one too.
  auto [entry, inserted] = connections_.try_emplace(peer);
  Kept& kept = entry->second;
  if (!inserted && kept.connection->alive()) {
    closed.push_back(std::move(made));
  } else {
    if (!inserted) closed.push_back(std::move(kept.connection));
    kept.connection = std::move(made);
    // A watch of the one replaced holds that one, not this.
    kept.watched = false;
    if (created) *created = true;
  }
  kept.used = ++ticks_;
  if (purpose == For::kWatch) kept.watched = true;
  *out = kept.connection;
  return OK;
}

status_t ConnectionPool::call(const Peer& peer, const Transaction& call, Parcel* reply,
                              Deadline deadline) {
  std::shared_ptr<Connection> connection;
  bool created = false;
  if (status_t status = obtain(peer, false, For::kCall, deadline, &connection, &created);
      status != OK) {
    return status;
  }
  bool unsent = false;
  status_t status = connection->transact(call, reply, deadline, &unsent);
  if (status == DEAD_OBJECT && unsent && !created) {
    // The kept connection had lost its peer before this call, which therefore
    // reached no one: it is now dead, so obtain() replaces it.
    if (obtain(peer, false, For::kCall, deadline, &connection, &created) != OK) {
      return DEAD_OBJECT;
    }
    status = connection->transact(call, reply, deadline);
  }
  // A connection that timed out died of it; an object that answered
  // TIMED_OUT left its connection as it was.
  if (status == TIMED_OUT && !connection->alive()) timedOut(peer, connection);
  return status;
}

status_t ConnectionPool::reach(const Peer& peer, Deadline deadline,
                               std::shared_ptr<Connection>* out, bool fresh) {
  std::shared_ptr<Connection> connection;
  const status_t status = obtain(peer, fresh, For::kCall, deadline, &connection, nullptr);
  if (out) *out = std::move(connection);
  return status;
}

void ConnectionPool::drop(const Peer& peer) {
  Closing closed;
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto found = connections_.find(peer); found != connections_.end()) {
    closed.push_back(std::move(found->second.connection));
    connections_.erase(found);
  }
}

status_t ConnectionPool::watch(const Peer& peer, Deadline deadline,
                               std::shared_ptr<Connection>* out) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (watches_ >= max_.load()) return TOO_MANY_CONNECTIONS;
    ++watches_;
  }
  std::shared_ptr<Connection> connection;
  if (status_t status = obtain(peer, false, For::kWatch, deadline, &connection, nullptr);
      status != OK) {
    std::lock_guard<std::mutex> lock(mutex_);
    endWatchLocked();
    return status;
  }
  *out = std::move(connection);
  return OK;
}

void ConnectionPool::endWatchLocked() {
  if (watches_ > 0) --watches_;
}

void ConnectionPool::unwatch(const Peer& peer, const std::shared_ptr<Connection>& connection) {
  Closing closed;
  std::lock_guard<std::mutex> lock(mutex_);
  endWatchLocked();
  auto found = connections_.find(peer);
  if (found == connections_.end() || found->second.connection != connection ||
      !found->second.watched) {
    return;
  }
  if (!peer.isManager() && forCallsLocked() + connecting_ >= max_.load()) {
    // Calls have no room for it; a call on it keeps it until the call ends.
    closed.push_back(std::move(found->second.connection));
    connections_.erase(found);
    return;
  }
  found->second.watched = false;
}

void ConnectionPool::died(const Peer& peer) {
  Closing closed;
  std::lock_guard<std::mutex> lock(mutex_);
  endWatchLocked();
  if (auto found = connections_.find(peer); found != connections_.end()) {
    closed.push_back(std::move(found->second.connection));
    connections_.erase(found);
  }
  quarantine_.erase(peer);
  // Peers die with their process, and idle connections hear of it only when
  // next used: those to the same process, which are hung up now, go too.
  for (auto it = connections_.begin(); it != connections_.end();) {
    Kept& kept = it->second;
    if (kept.watched || kept.connection.use_count() != 1 || kept.connection->usable()) {
      ++it;
      continue;
    }
    closed.push_back(std::move(kept.connection));
    it = connections_.erase(it);
  }
}

}  // namespace vornix
