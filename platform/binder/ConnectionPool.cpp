#include "ConnectionPool.h"

namespace vornix {

bool ConnectionPool::quarantined(const Peer& peer) {
  if (quarantine_.empty()) return false;
  auto found = quarantine_.find(peer);
  if (found == quarantine_.end()) return false;
  if (Deadline::Clock::now() < found->second) return true;
  quarantine_.erase(found);
  return false;
}

void ConnectionPool::timedOut(const Peer& peer, const std::shared_ptr<Connection>& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the connection that timed out goes; another may have replaced it.
  auto found = connections_.find(peer);
  if (found != connections_.end() && connection && found->second != connection) return;
  if (found != connections_.end()) connections_.erase(found);
  quarantine_[peer] = Deadline::after(callTimeout()).at();
}

status_t ConnectionPool::obtain(const Peer& peer, bool fresh, Deadline deadline,
                                std::shared_ptr<Connection>* out, bool* created) {
  if (created) *created = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (quarantined(peer)) return TIMED_OUT;
    auto found = connections_.find(peer);
    if (found != connections_.end()) {
      if (fresh ? found->second->usable() : found->second->alive()) {
        *out = found->second;
        return OK;
      }
      connections_.erase(found);
    }
  }
  UniqueFd socket;
  if (status_t status = connector_.connect(peer, deadline, &socket); status != OK) {
    if (status == TIMED_OUT) timedOut(peer, nullptr);
    return status;
  }
  auto made = std::make_shared<Connection>(std::move(socket));
  std::lock_guard<std::mutex> lock(mutex_);
  // Another call may have connected meanwhile: one connection per peer is
  // kept, and the other call's serves this one too.
  auto [kept, inserted] = connections_.emplace(peer, made);
  if (!inserted && !kept->second->alive()) {
    kept->second = made;
    inserted = true;
  }
  *out = kept->second;
  if (created) *created = inserted;
  return OK;
}

status_t ConnectionPool::call(const Peer& peer, const Transaction& call, Parcel* reply,
                              Deadline deadline) {
  std::shared_ptr<Connection> connection;
  bool created = false;
  if (status_t status = obtain(peer, false, deadline, &connection, &created); status != OK) {
    return status;
  }
  bool unsent = false;
  status_t status = connection->transact(call, reply, deadline, &unsent);
  if (status == DEAD_OBJECT && unsent && !created) {
    // The kept connection had lost its peer before this call, which therefore
    // reached no one: it is now dead, so obtain() replaces it.
    if (obtain(peer, false, deadline, &connection, &created) != OK) return DEAD_OBJECT;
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
  const status_t status = obtain(peer, fresh, deadline, &connection, nullptr);
  if (out) *out = std::move(connection);
  return status;
}

void ConnectionPool::drop(const Peer& peer) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(peer);
}

}  // namespace vornix
