/*
 * Holds one Connection per endpoint for the whole process, created on first use and replaced once
 * it is no longer usable. The pool mutex covers only lookup and creation, and the transaction
 * itself runs outside it. Callers share ownership, so a connection dropped from the pool stays
 * alive for a call in progress.
 */
#include "ConnectionPool.h"

#include "Socket.h"

namespace vornix {

ConnectionPool& ConnectionPool::instance() {
  static ConnectionPool pool;
  return pool;
}

status_t ConnectionPool::connection(const std::string& endpoint, std::shared_ptr<Connection>* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = connections_.find(endpoint);
  if (found != connections_.end()) {
    if (found->second->usable()) {
      *out = found->second;
      return OK;
    }
    // A dead connection is discarded and a fresh one is made below.
    connections_.erase(found);
  }
  UniqueFd socket;
  if (status_t status = connectEndpoint(endpoint, &socket); status != OK) {
    // Whatever kept the endpoint from answering, the object there is out of reach.
    return status == BAD_VALUE ? BAD_VALUE : DEAD_OBJECT;
  }
  auto created = std::make_shared<Connection>(std::move(socket));
  connections_.emplace(endpoint, created);
  *out = std::move(created);
  return OK;
}

status_t ConnectionPool::transact(const std::string& endpoint, uint32_t object, uint32_t code,
                                  uint32_t flags, const Parcel& data, Parcel* reply) {
  std::shared_ptr<Connection> target;
  if (status_t status = connection(endpoint, &target); status != OK) return status;
  // Runs after the pool lock is released, serialized only by the connection's own mutex.
  return target->transact(object, code, flags, data, reply);
}

void ConnectionPool::drop(const std::string& endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The next call connects anew, while current holders keep their shared pointer.
  connections_.erase(endpoint);
}

}  // namespace vornix
