#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "vornix/LocalBinder.h"

namespace vornix {

class IpcContext;

// The objects one IPC context offers to others, by id, and the endpoint they
// are reached at. An object gets its id the first time it is exported and is
// kept alive from then on, since other processes may call it at any later
// time. Id 0 is the context object (the service manager's own).
//
// Thread-safe.
class ObjectTable {
 public:
  explicit ObjectTable(IpcContext* owner) : owner_(owner) {}
  // Objects that still name this table's context as their exporter forget it.
  ~ObjectTable();
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // Set once the runtime listens; empty before, and then nothing can be
  // offered.
  void setEndpoint(std::string endpoint);
  std::string endpoint();

  void setContextObject(const sp<LocalBinder>& object);
  // The id of `object`, assigning one on first use.
  uint32_t publish(const sp<LocalBinder>& object);
  // The object with id `id`, or null.
  sp<LocalBinder> find(uint32_t id);

 private:
  void adopt(LocalBinder* object);

  IpcContext* const owner_;
  std::mutex mutex_;
  std::string endpoint_;
  std::map<uint32_t, sp<LocalBinder>> byId_;
  // Reverse index so that publishing the same object twice gives one id.
  std::map<const LocalBinder*, uint32_t> ids_;
  uint32_t nextId_ = 1;
};

}  // namespace vornix
