// The client side of the service manager: IServiceManager over transactions
// on the manager's object, and defaultServiceManager().
#include "ServiceManagerProxy.h"

#include <cstdlib>
#include <memory>

#include "IpcContext.h"
#include "RemoteBinder.h"
#include "ServiceManagerProtocol.h"
#include "vornix/Parcel.h"

#ifndef VORNIX_DEFAULT_SERVICE_MANAGER
#error "VORNIX_DEFAULT_SERVICE_MANAGER must name the default socket path"
#endif

namespace vornix {
namespace {

class ServiceManagerProxy : public IServiceManager {
 public:
  explicit ServiceManagerProxy(sp<IBinder> remote) : remote_(std::move(remote)) {}

  sp<IBinder> lookupService(const String16& name) override {
    Parcel data, reply;
    data.writeInterfaceToken(descriptor());
    data.writeString16(name);
    sp<IBinder> service;
    if (remote_->sendTransaction(servicemanager::kLookup, data, &reply, 0) != OK ||
        reply.readStrongBinder(&service) != OK) {
      return nullptr;
    }
    return service;
  }

  Vector<String16> enumerateServices() override {
    Vector<String16> names;
    std::optional<String16> after;
    for (;;) {
      Parcel data, reply;
      data.writeInterfaceToken(descriptor());
      if (after) {
        data.writeString16(*after);
      } else {
        data.writeNullString16();
      }
      if (remote_->sendTransaction(servicemanager::kList, data, &reply, 0) != OK) break;
      int32_t count = 0;
      if (reply.readInt32(&count) != OK || count < 0) break;
      // Each name costs at least 8 bytes of the reply, so a count the reply
      // cannot hold is not believed; the exact room avoids the copies and
      // the spare half of growing by doubling.
      if (static_cast<size_t>(count) <= reply.dataSize() / 8) {
        names.reserve(names.size() + static_cast<size_t>(count));
      }
      for (int32_t i = 0; i < count; ++i) {
        String16 name;
        if (reply.readString16(&name) != OK) return names;
        after = name;
        names.add(std::move(name));
      }
      // A page without names cannot move the cursor on; stop rather than loop.
      if (reply.readInt32() != 1 || count == 0) break;
    }
    return names;
  }

  status_t addService(const String16& name, const sp<IBinder>& service) override {
    Parcel data, reply;
    data.writeInterfaceToken(descriptor());
    data.writeString16(name);
    if (status_t written = data.writeStrongBinder(service); written != OK) return written;
    return remote_->sendTransaction(servicemanager::kAdd, data, &reply, 0);
  }

  status_t removeService(const String16& name) override {
    Parcel data, reply;
    data.writeInterfaceToken(descriptor());
    data.writeString16(name);
    return remote_->sendTransaction(servicemanager::kRemove, data, &reply, 0);
  }

 private:
  const sp<IBinder> remote_;
};

}  // namespace

const String16& IServiceManager::descriptor() {
  static const String16 value(servicemanager::kDescriptor);
  return value;
}

const char* serviceManagerPath() {
  const char* configured = std::getenv("VORNIX_SERVICE_MANAGER");
  return configured && *configured ? configured : VORNIX_DEFAULT_SERVICE_MANAGER;
}

sp<IServiceManager> connectServiceManager(const sp<IpcContext>& context, const std::string& path) {
  std::shared_ptr<Connection> connection;
  if (context->connections().connection(path, &connection) != OK) return nullptr;
  return sp<ServiceManagerProxy>::make(sp<RemoteBinder>::make(context, path, 0u));
}

sp<IServiceManager> defaultServiceManager() {
  return connectServiceManager(IpcContext::defaultContext(), serviceManagerPath());
}

}  // namespace vornix
