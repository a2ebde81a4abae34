#include "ObjectTable.h"

namespace vornix {

ObjectTable::~ObjectTable() {
  for (auto& [id, object] : byId_) {
    IpcContext* mine = owner_;
    object->exporter_.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
  }
}

void ObjectTable::setEndpoint(std::string endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_ = std::move(endpoint);
}

std::string ObjectTable::endpoint() {
  std::lock_guard<std::mutex> lock(mutex_);
  return endpoint_;
}

void ObjectTable::adopt(LocalBinder* object) {
  IpcContext* none = nullptr;
  object->exporter_.compare_exchange_strong(none, owner_, std::memory_order_acq_rel);
}

void ObjectTable::setContextObject(const sp<LocalBinder>& object) {
  std::lock_guard<std::mutex> lock(mutex_);
  byId_[0] = object;
  ids_[object.get()] = 0;
  adopt(object.get());
}

uint32_t ObjectTable::publish(const sp<LocalBinder>& object) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = ids_.find(object.get());
  if (found != ids_.end()) return found->second;
  uint32_t id = nextId_++;
  byId_[id] = object;
  ids_[object.get()] = id;
  adopt(object.get());
  return id;
}

sp<LocalBinder> ObjectTable::find(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : found->second;
}

}  // namespace vornix
