#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "ObjectId.h"
#include "vornix/LocalBinder.h"

namespace vornix {

class IpcContext;

// The objects one IPC context offers to others, by identity. An object gets a random identity the
// first time it is exported and is kept alive from then on, since other processes may call it at
// any later time. The zero identity is the context object (the service manager's own); no other
// object can be reached without its identity.
//
// Thread-safe.
class ObjectTable {
 public:
  explicit ObjectTable(IpcContext* owner) : owner_(owner) {}
  // Objects that still name this table's context as their exporter forget it.
  ~ObjectTable();
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  void setContextObject(const sp<LocalBinder>& object);
  // The identity of `object`, made on first use; NO_INIT when no random
  // identity could be made.
  status_t publish(const sp<LocalBinder>& object, ObjectId* id);
  // The object with identity `id`, or null.
  sp<LocalBinder> find(const ObjectId& id);

 private:
  void adopt(LocalBinder* object);

  IpcContext* const owner_;
  std::mutex mutex_;
  std::map<ObjectId, sp<LocalBinder>> byId_;
  // Reverse index so that publishing the same object twice gives one identity.
  std::map<const LocalBinder*, ObjectId> ids_;
};

}  // namespace vornix
