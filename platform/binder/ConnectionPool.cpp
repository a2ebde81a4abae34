#include "ConnectionPool.h"

#include "Socket.h"

namespace vornix {

status_t ConnectionPool::connection(const std::string& endpoint, std::shared_ptr<Connection>* out) {
  return obtain(endpoint, ProcessIdentity{}, true, deadline(), out, nullptr);
}

bool ConnectionPool::quarantined(const std::string& endpoint) {
  if (quarantine_.empty()) return false;
  auto found = quarantine_.find(endpoint);
  if (found == quarantine_.end()) return false;
  if (Deadline::Clock::now() < found->second) return true;
  quarantine_.erase(found);
  return false;
}

void ConnectionPool::timedOut(const std::string& endpoint) {
  connections_.erase(endpoint);
  quarantine_[endpoint] = Deadline::after(callTimeout()).at();
}

status_t ConnectionPool::obtain(const std::string& endpoint, const ProcessIdentity& process,
                                bool checkIdle, Deadline deadline, std::shared_ptr<Connection>* out,
                                bool* created) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (created) *created = false;
  if (quarantined(endpoint)) return TIMED_OUT;
  auto found = connections_.find(endpoint);
  if (found != connections_.end()) {
    if (checkIdle ? found->second->usable() : found->second->alive()) {
      if (!found->second->servedBy(process)) return DEAD_OBJECT;
      *out = found->second;
      return OK;
    }
    connections_.erase(found);
  }
  UniqueFd socket;
  if (status_t status = connectEndpoint(endpoint, &socket, deadline); status != OK) {
    // Whatever kept the endpoint from answering, the object there is out of reach.
    return status == BAD_VALUE ? BAD_VALUE : DEAD_OBJECT;
  }
  auto fresh = std::make_shared<Connection>(std::move(socket));
  // Checked before the first byte goes out; a peer that is not the one the
  // reference names gets nothing, and nobody else will reuse the connection.
  if (!fresh->servedBy(process)) return DEAD_OBJECT;
  connections_.emplace(endpoint, fresh);
  *out = std::move(fresh);
  if (created) *created = true;
  return OK;
}

status_t ConnectionPool::transact(const std::string& endpoint, const ProcessIdentity& process,
                                  const ObjectId& target, uint32_t code, uint32_t flags,
                                  const Parcel& data, Parcel* reply, Deadline deadline) {
  std::shared_ptr<Connection> connection;
  bool created = false;
  if (status_t status = obtain(endpoint, process, false, deadline, &connection, &created);
      status != OK) {
    return status;
  }
  bool unsent = false;
  status_t status = connection->transact(target, code, flags, data, reply, deadline, &unsent);
  if (status == DEAD_OBJECT && unsent && !created) {
    // The kept connection had lost its peer before this call, which therefore
    // reached no one: it is now dead, so obtain() replaces it, with the
    // check of a new connection.
    if (obtain(endpoint, process, false, deadline, &connection, &created) != OK) {
      return DEAD_OBJECT;
    }
    status = connection->transact(target, code, flags, data, reply, deadline);
  }
  if (status == TIMED_OUT) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the connection that timed out goes; another may have replaced it.
    auto found = connections_.find(endpoint);
    if (found == connections_.end() || found->second == connection) timedOut(endpoint);
  }
  return status;
}

status_t ConnectionPool::reach(const std::string& endpoint, const ProcessIdentity& process,
                               Deadline deadline, std::shared_ptr<Connection>* out) {
  std::shared_ptr<Connection> connection;
  const status_t status = obtain(endpoint, process, false, deadline, &connection, nullptr);
  if (out) *out = std::move(connection);
  return status;
}

std::shared_ptr<Connection> ConnectionPool::kept(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = connections_.find(endpoint);
  if (found == connections_.end() || !found->second->alive()) return nullptr;
  return found->second;
}

void ConnectionPool::drop(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(endpoint);
}

}  // namespace vornix
