#include "ServiceManagerService.h"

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

ServiceManagerService::ServiceManagerService(uid_t daemonUid)
    : LocalBinder(String16(servicemanager::kDescriptor)), registry_(daemonUid) {}

status_t ServiceManagerService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                           const Caller& caller) {
  if (!data.enforceInterface(IServiceManager::descriptor())) return BAD_VALUE;
  switch (code) {
    case servicemanager::kLookup: return lookup(data, reply);
    case servicemanager::kList: return list(data, reply);
    case servicemanager::kAdd: return add(data, caller);
    case servicemanager::kRemove: return remove(data, caller);
    default: return UNKNOWN_TRANSACTION;
  }
}

status_t ServiceManagerService::lookup(const Parcel& data, Parcel* reply) {
  std::string name;
  FlatBinder none;
  if (readName(data, &name) != OK) return ParcelObjects::write(reply, none);
  const Registry::Entry* entry = registry_.find(name);
  return ParcelObjects::write(reply, entry ? entry->binder : none);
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
  return registry_.add(name, binder, caller.uid, caller.connection);
}

status_t ServiceManagerService::remove(const Parcel& data, const Caller& caller) {
  std::string name;
  if (readName(data, &name) != OK) return BAD_VALUE;
  return registry_.remove(name, caller.uid);
}

}  // namespace vornix
