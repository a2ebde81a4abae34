/*
 * Maps ids to this process's local objects and back, under one mutex, so a local binder written
 * into parcels keeps a single id and a read id finds the same object. The context object always
 * has id 0.
 */
#include "ObjectTable.h"

namespace vornix {

ObjectTable& ObjectTable::instance() {
  static ObjectTable table;
  return table;
}

void ObjectTable::setEndpoint(std::string endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_ = std::move(endpoint);
}

std::string ObjectTable::endpoint() {
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoint_;
}

void ObjectTable::setContextObject(const sp<LocalBinder>& object) {
  std::lock_guard<std::mutex> lock(mutex_);
  byId_[0] = object;
  ids_[object.get()] = 0;
}

uint32_t ObjectTable::publish(const sp<LocalBinder>& object) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = ids_.find(object.get());
  // Publishing the same object again returns its existing id instead of adding an entry.
  if (found != ids_.end()) return found->second;
  uint32_t id = nextId_++;
  byId_[id] = object;
  ids_[object.get()] = id;
  return id;
}

sp<LocalBinder> ObjectTable::find(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = byId_.find(id);
  // An unknown id yields null.
  return found == byId_.end() ? nullptr : found->second;
}

}  // namespace vornix
