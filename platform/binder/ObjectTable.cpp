/*
 * Keeps one context's exported objects in two maps under one mutex, one by identity and one by
 * object. Each object the table takes in is marked with this context as its exporter, and the
 * destructor removes that mark.
 */
#include "ObjectTable.h"

namespace vornix {

ObjectTable::~ObjectTable() {
  for (auto& [id, object] : byId_) {
    IpcContext* mine = owner_;
    // The mark is cleared only while it still names this context, so an object first taken in by
    // another context keeps that one.
    object->exporter_.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
  }
}

void ObjectTable::adopt(LocalBinder* object) {
  IpcContext* none = nullptr;
  // The mark is set only when it is unset, so the first context to hold an object stays its
  // exporter even if other tables publish it later.
  object->exporter_.compare_exchange_strong(none, owner_, std::memory_order_acq_rel);
}

void ObjectTable::setContextObject(const sp<LocalBinder>& object) {
  std::lock_guard<std::mutex> lock(mutex_);
  byId_[ObjectId{}] = object;
  ids_[object.get()] = ObjectId{};
  adopt(object.get());
}

status_t ObjectTable::publish(const sp<LocalBinder>& object, ObjectId* id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = ids_.find(object.get());
  if (found != ids_.end()) {
    *id = found->second;
    return OK;
  }
  ObjectId fresh;
  if (status_t status = ObjectId::random(&fresh); status != OK) return status;
  byId_[fresh] = object;
  ids_[object.get()] = fresh;
  adopt(object.get());
  *id = fresh;
  return OK;
}

sp<LocalBinder> ObjectTable::find(const ObjectId& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : found->second;
}

}  // namespace vornix
