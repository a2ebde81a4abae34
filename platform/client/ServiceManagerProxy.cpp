// The client side of the service manager: IServiceManager over transactions
// on the manager's object, and defaultServiceManager().
#include "ServiceManagerProxy.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Connection.h"
#include "IpcContext.h"
#include "ParcelObjects.h"
#include "RemoteBinder.h"
#include "ServiceManagerProtocol.h"
#include "vornix/Parcel.h"

namespace vornix {
namespace {

// A page of names, with the frame around it, is read into the buffer the
// connection keeps.
static_assert(servicemanager::kListPageBytes + 256 <= Connection::kReplyBufferSize);

class ServiceManagerProxy : public IServiceManager {
 public:
  explicit ServiceManagerProxy(sp<RemoteBinder> remote) : remote_(std::move(remote)) {}

  using IServiceManager::enumerateServices;
  using IServiceManager::lookupService;
  using IServiceManager::waitForService;

  status_t lookupService(const String16& name, sp<IBinder>* service) override {
    if (takeListed(name, service)) return OK;
    const sp<IpcContext>& context = remote_->context();
    if (!lookupOnly_ && context->wantsPrepared()) {
      const status_t status = lookupAndConnect(name, service);
      if (status != UNKNOWN_TRANSACTION) return status;
      lookupOnly_ = true;
    }
    Parcel data;
    data.writeInterfaceToken(descriptor());
    data.writeString16(name);
    return askForBinder(servicemanager::kLookup, data, remote_->context()->connections().deadline(),
                        service);
  }

  status_t waitForService(const String16& name, std::chrono::milliseconds timeout,
                          sp<IBinder>* service) override {
    const auto capped = std::clamp<int64_t>(timeout.count(), 0, servicemanager::kMaxWaitMs);
    Parcel data;
    data.writeInterfaceToken(descriptor());
    data.writeString16(name);
    data.writeInt32(static_cast<int32_t>(capped));
    const ConnectionPool& connections = remote_->context()->connections();
    const Deadline deadline =
        Deadline::after(std::chrono::milliseconds(capped) + connections.callTimeout());
    return askForBinder(servicemanager::kWaitFor, data, deadline, service);
  }

  status_t enumerateServices(Vector<String16>* names) override {
    names->clear();
    std::vector<sp<IBinder>> services;
    status_t status = OK;
    if (!namesOnly_) {
      status = listAll(servicemanager::kListServices, names, &services);
      if (status == UNKNOWN_TRANSACTION) {
        namesOnly_ = true;
        names->clear();
        services.clear();
      }
    }
    if (namesOnly_) status = listAll(servicemanager::kList, names, nullptr);
    std::lock_guard<std::mutex> lock(listedMutex_);
    listed_.clear();
    nextListed_ = 0;
    if (status != OK) {
      names->clear();
      return status;
    }
    listed_.reserve(services.size());
    for (size_t i = 0; i < services.size(); ++i) listed_.emplace_back((*names)[i], services[i]);
    return OK;
  }

  status_t addService(const String16& name, const sp<IBinder>& service) override {
    Parcel data, reply;
    // Only the process a reference names can show its secret; for any other
    // reference the manager is shown none that fits, and refuses it.
    servicemanager::writeAddRequest(&data, name, service,
                                    remote_->context()->secret().value_or(PeerSecret{}));
    return remote_->sendTransaction(servicemanager::kAdd, data, &reply, 0);
  }

  status_t removeService(const String16& name) override {
    Parcel data, reply;
    data.writeInterfaceToken(descriptor());
    data.writeString16(name);
    return remote_->sendTransaction(servicemanager::kRemove, data, &reply, 0);
  }

 private:
  // A call whose reply is one binder or a null object.
  status_t askForBinder(uint32_t code, const Parcel& data, Deadline deadline,
                        sp<IBinder>* service) {
    *service = nullptr;
    Parcel reply;
    if (status_t status = remote_->transact(code, data, &reply, deadline); status != OK) {
      return status;
    }
    sp<IBinder> found;
    if (reply.readStrongBinder(&found) != OK) return FAILED_TRANSACTION;
    *service = std::move(found);
    return OK;
  }

  // A lookup whose answer brings a connection to the service's process
  // along, kept in the context for the first call.
  status_t lookupAndConnect(const String16& name, sp<IBinder>* service) {
    *service = nullptr;
    Parcel data, reply;
    data.writeInterfaceToken(descriptor());
    data.writeString16(name);
    const sp<IpcContext>& context = remote_->context();
    if (status_t status = remote_->transact(servicemanager::kLookupAndConnect, data, &reply,
                                            context->connections().deadline());
        status != OK) {
      return status;
    }
    sp<IBinder> found;
    int32_t connected = 0;
    if (reply.readStrongBinder(&found) != OK || reply.readInt32(&connected) != OK) {
      return FAILED_TRANSACTION;
    }
    int fd = -1;
    if (connected == 1) {
      const auto* remote = dynamic_cast<const RemoteBinder*>(found.get());
      if (reply.readFileDescriptor(&fd) != OK || remote == nullptr) return FAILED_TRANSACTION;
      std::vector<UniqueFd> ends = ParcelObjects::releaseDescriptors(reply);
      if (ends.size() == 1) context->prepare(remote->reference().peer, std::move(ends.front()));
    }
    *service = std::move(found);
    return OK;
  }

  // The listing's reference for `name` when it is the next name of the last
  // listing not looked up yet: a listing is followed by the lookups of its
  // names in order. Any other lookup ends the listing's snapshot, and it and
  // all that follow ask the manager.
  bool takeListed(const String16& name, sp<IBinder>* service) {
    std::lock_guard<std::mutex> lock(listedMutex_);
    if (nextListed_ < listed_.size() && listed_[nextListed_].first == name) {
      *service = std::move(listed_[nextListed_++].second);
      if (nextListed_ == listed_.size()) listed_.clear();
      return true;
    }
    listed_.clear();
    nextListed_ = 0;
    return false;
  }

  // Page after page, within one deadline: a manager that answers slowly, or
  // pages for ever, cannot keep the listing going past it. With `services`,
  // `code` is kListServices and each name's reference is collected too.
  status_t listAll(uint32_t code, Vector<String16>* names, std::vector<sp<IBinder>>* services) {
    const Deadline deadline = remote_->context()->connections().deadline();
    std::optional<String16> after;
    for (;;) {
      Parcel data, reply;
      data.writeInterfaceToken(descriptor());
      if (after) {
        data.writeString16(*after);
      } else {
        data.writeNullString16();
      }
      if (status_t status = remote_->transact(code, data, &reply, deadline); status != OK) {
        return status;
      }
      int32_t count = 0, total = 0;
      if (reply.readInt32(&count) != OK || count < 0 || reply.readInt32(&total) != OK) {
        return FAILED_TRANSACTION;
      }
      const size_t listed = names->size() + static_cast<size_t>(count);
      if (listed > servicemanager::kMaxNames) return TOO_LARGE;
      // Room for every name at once avoids the copies and the spare half of
      // growing by doubling. Each name costs at least 8 bytes of the reply,
      // so a count the reply cannot hold is not believed, nor a total past
      // what a manager may hold.
      if (static_cast<size_t>(count) <= reply.dataSize() / 8) {
        const size_t room = total > 0 ? static_cast<size_t>(total) : 0;
        const size_t all = room >= listed && room <= servicemanager::kMaxNames ? room : listed;
        names->reserve(all);
        if (services) services->reserve(all);
      }
      const std::optional<String16> previous = after;
      for (int32_t i = 0; i < count; ++i) {
        String16 name;
        if (reply.readString16(&name) != OK) return FAILED_TRANSACTION;
        if (services) {
          sp<IBinder> service;
          if (reply.readStrongBinder(&service) != OK || !service) return FAILED_TRANSACTION;
          services->push_back(std::move(service));
        }
        after = name;
        names->add(std::move(name));
      }
      int32_t more = 0;
      if (reply.readInt32(&more) != OK) return FAILED_TRANSACTION;
      if (more != 1) return OK;
      // More is promised, but a page that ends where the last one did cannot
      // move the cursor on.
      if (after == previous) return FAILED_TRANSACTION;
    }
  }

  const sp<RemoteBinder> remote_;
  // Set once the manager turned kListServices down: it lists names only.
  std::atomic<bool> namesOnly_{false};
  // Set once it turned kLookupAndConnect down.
  std::atomic<bool> lookupOnly_{false};
  // The last listing's names and references, and the next one a lookup may
  // take; guarded by listedMutex_.
  std::mutex listedMutex_;
  std::vector<std::pair<String16, sp<IBinder>>> listed_;
  size_t nextListed_ = 0;
};

}  // namespace

sp<IBinder> IServiceManager::lookupService(const String16& name) {
  sp<IBinder> service;
  return lookupService(name, &service) == OK ? service : nullptr;
}

sp<IBinder> IServiceManager::waitForService(const String16& name,
                                            std::chrono::milliseconds timeout) {
  sp<IBinder> service;
  return waitForService(name, timeout, &service) == OK ? service : nullptr;
}

Vector<String16> IServiceManager::enumerateServices() {
  Vector<String16> names;
  enumerateServices(&names);
  return names;
}

const String16& IServiceManager::descriptor() { return servicemanager::descriptor(); }

sp<IServiceManager> connectServiceManager(const sp<IpcContext>& context) {
  ConnectionPool& connections = context->connections();
  if (connections.reach(Peer::manager(), connections.deadline(), nullptr, true) != OK) {
    return nullptr;
  }
  // The manager's own object: the zero identity of the manager's peer, whose
  // process is whoever the trusted path leads to.
  FlatBinder manager;
  manager.kind = FlatBinder::Kind::kReference;
  return sp<ServiceManagerProxy>::make(sp<RemoteBinder>::make(context, std::move(manager)));
}

sp<IServiceManager> defaultServiceManager() {
  return connectServiceManager(IpcContext::defaultContext());
}

}  // namespace vornix
