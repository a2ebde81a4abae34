#include "ServiceManagerService.h"

#include <algorithm>
#include <chrono>

#include "ParcelObjects.h"
#include "ServiceManagerProtocol.h"
#include "Utf.h"
#include "vornix/IServiceManager.h"
#include "vornix/Parcel.h"

namespace vornix {
namespace {

// Reads a name as UTF-8. A name that is not well-formed UTF-16 has no
// faithful UTF-8 form and is refused rather than registered under another.
status_t readName(const Parcel& data, std::string* name) {
  String16 text;
  if (data.readString16(&text) != OK) return BAD_VALUE;
  name->clear();
  appendUtf16AsUtf8(text.view(), name);
  std::u16string back;
  appendUtf8AsUtf16(*name, &back);
  if (back != text.view()) return BAD_VALUE;
  return OK;
}

}  // namespace

ServiceManagerService::ServiceManagerService(uid_t daemonUid, Replier replier)
    : LocalBinder(String16(servicemanager::kDescriptor)),
      registry_(daemonUid),
      replier_(std::move(replier)) {}

void ServiceManagerService::connectionClosed(uint64_t connection) {
  registry_.dropConnection(connection);
  waiters_.dropConnection(connection);
}

int ServiceManagerService::expireWaiters() {
  const Waiters::Clock::time_point now = Waiters::Clock::now();
  for (uint64_t connection : waiters_.expired(now)) {
    Parcel none;
    ParcelObjects::write(&none, FlatBinder{});
    replier_(connection, OK, std::move(none));
  }
  const std::optional<Waiters::Clock::time_point> next = waiters_.nextDeadline();
  if (!next) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now);
  // One more millisecond so that the wake-up does not come just before it is due.
  return static_cast<int>(std::max<int64_t>(0, left.count()) + 1);
}

status_t ServiceManagerService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                           const Caller& caller) {
  if (!data.enforceInterface(IServiceManager::descriptor())) return BAD_VALUE;
  switch (code) {
    case servicemanager::kLookup: return lookup(data, reply);
    case servicemanager::kList: return list(data, reply);
    case servicemanager::kAdd: return add(data, caller);
    case servicemanager::kRemove: return remove(data, caller);
    case servicemanager::kWaitFor: return waitFor(data, reply, caller);
    default: return UNKNOWN_TRANSACTION;
  }
}

status_t ServiceManagerService::writeBinderOf(const std::string& name, Parcel* reply) const {
  const Registry::Entry* entry = registry_.find(name);
  return ParcelObjects::write(reply, entry ? entry->binder : FlatBinder{});
}

status_t ServiceManagerService::lookup(const Parcel& data, Parcel* reply) {
  std::string name;
  if (readName(data, &name) != OK) return ParcelObjects::write(reply, FlatBinder{});
  return writeBinderOf(name, reply);
}

status_t ServiceManagerService::waitFor(const Parcel& data, Parcel* reply, const Caller& caller) {
  std::string name;
  int32_t timeoutMs = 0;
  if (readName(data, &name) != OK || !Registry::validName(name) ||
      data.readInt32(&timeoutMs) != OK || timeoutMs < 0) {
    return BAD_VALUE;
  }
  // Answered now when there is nothing to wait for; a call from inside this
  // process (connection 0) cannot be answered later.
  if (registry_.find(name) || timeoutMs == 0 || caller.connection == 0) {
    return writeBinderOf(name, reply);
  }
  const auto wait = std::chrono::milliseconds(std::min(timeoutMs, servicemanager::kMaxWaitMs));
  waiters_.add(name, caller.connection, Waiters::Clock::now() + wait);
  return REPLY_LATER;
}

status_t ServiceManagerService::list(const Parcel& data, Parcel* reply) {
  std::optional<String16> after16;
  if (data.readNullableString16(&after16) != OK) return BAD_VALUE;
  std::string after;
  if (after16) appendUtf16AsUtf8(after16->view(), &after);
  bool more = false;
  std::vector<std::string> names =
      registry_.namesAfter(after16 ? &after : nullptr, servicemanager::kListPageBytes, &more);
  reply->writeInt32(static_cast<int32_t>(names.size()));
  reply->writeInt32(static_cast<int32_t>(registry_.size()));
  for (const std::string& name : names) {
    if (status_t status = reply->writeString16(String16(name.data(), name.size())); status != OK) {
      return status;
    }
  }
  return reply->writeInt32(more ? 1 : 0);
}

status_t ServiceManagerService::add(const Parcel& data, const Caller& caller) {
  std::string name;
  FlatBinder binder;
  if (readName(data, &name) != OK || ParcelObjects::read(data, &binder) != OK) return BAD_VALUE;
  // A reference says which process serves it; what the registering process
  // claims is not believed, the kernel's word on who it is is written in.
  if (binder.kind == FlatBinder::Kind::kReference) {
    ProcessIdentity registrant{caller.uid, caller.pid, 0};
    if (processStartTime(caller.pid, &registrant.startTime) != OK) return DEAD_OBJECT;
    binder.process = registrant;
  }
  const status_t status = registry_.add(name, binder, caller.uid, caller.connection);
  if (status != OK) return status;
  for (uint64_t waiting : waiters_.registered(name)) {
    Parcel found;
    writeBinderOf(name, &found);
    replier_(waiting, OK, std::move(found));
  }
  return OK;
}

status_t ServiceManagerService::remove(const Parcel& data, const Caller& caller) {
  std::string name;
  if (readName(data, &name) != OK) return BAD_VALUE;
  return registry_.remove(name, caller.uid);
}

}  // namespace vornix
