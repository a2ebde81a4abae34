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
#include "RemoteBinder.h"
#include "ServiceManager.h"
#include "ServiceManagerProtocol.h"
#include "UniqueFd.h"
#include "Utf.h"
#include "vornix/Parcel.h"

namespace vornix {
namespace {

// A page of names, with the frame around it, is read into the buffer the
// connection keeps.
static_assert(servicemanager::kListPageBytes + 256 <= Connection::kReplyBufferSize);

// The names of IServiceManager are UTF-16, those of the manager's interface
// UTF-8: a name with no UTF-8 form (a lone surrogate) cannot have been
// registered, so it is never sent.
bool utf8Name(const String16& name, std::string* utf8) {
  return utf16ToUtf8Exact(name.view(), utf8);
}

class ServiceManagerProxy : public IServiceManager {
 public:
  explicit ServiceManagerProxy(sp<RemoteBinder> remote)
      : remote_(std::move(remote)), client_(remote_) {}

  using IServiceManager::enumerateServices;
  using IServiceManager::lookupService;
  using IServiceManager::waitForService;

  status_t lookupService(const String16& name, sp<IBinder>* service) override {
    if (takeListed(name, service)) return OK;
    *service = nullptr;
    std::string utf8;
    if (!utf8Name(name, &utf8)) return OK;
    if (!lookupOnly_ && remote_->context()->wantsPrepared()) {
      const status_t status = lookupAndConnect(utf8, service);
      if (status != UNKNOWN_TRANSACTION) return status;
      lookupOnly_ = true;
    }
    return client_.lookup(utf8, service);
  }

  // Sent by hand for its deadline, which outlasts the wait.
  status_t waitForService(const String16& name, std::chrono::milliseconds timeout,
                          sp<IBinder>* service) override {
    *service = nullptr;
    std::string utf8;
    if (!utf8Name(name, &utf8)) return BAD_VALUE;
    const auto capped = std::clamp<int64_t>(timeout.count(), 0, servicemanager::kMaxWaitMs);
    Parcel data, reply;
    if (status_t status = Manager::writeWaitForRequest(&data, utf8, static_cast<int32_t>(capped));
        status != OK) {
      return status;
    }
    const ConnectionPool& connections = remote_->context()->connections();
    const Deadline deadline =
        Deadline::after(std::chrono::milliseconds(capped) + connections.callTimeout());
    if (status_t status = remote_->transact(servicemanager::kWaitFor, data, &reply, deadline);
        status != OK) {
      return status;
    }
    return Manager::readWaitForReply(reply, service) == OK ? OK : FAILED_TRANSACTION;
  }

  status_t enumerateServices(Vector<String16>* names) override {
    names->clear();
    std::vector<sp<IBinder>> services;
    status_t status = OK;
    if (!namesOnly_) {
      status = listAll(names, &services);
      if (status == UNKNOWN_TRANSACTION) {
        namesOnly_ = true;
        names->clear();
        services.clear();
      }
    }
    if (namesOnly_) status = listAll(names, nullptr);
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
    std::string utf8;
    if (!utf8Name(name, &utf8)) return BAD_VALUE;
    // Only the process a reference names can show its secret; for any other
    // reference the manager is shown none that fits, and refuses it.
    return client_.add(utf8, service, remote_->context()->secret().value_or(PeerSecret{}).bytes);
  }

  status_t removeService(const String16& name) override {
    std::string utf8;
    if (!utf8Name(name, &utf8)) return BAD_VALUE;
    return client_.remove(utf8);
  }

 private:
  using Manager = servicemanager::IServiceManager;

  // A lookup whose answer brings a connection to the service's process
  // along, kept in the context for the first call.
  status_t lookupAndConnect(const std::string& name, sp<IBinder>* service) {
    sp<IBinder> found;
    std::vector<int> connection;
    if (status_t status = client_.lookupAndConnect(name, &found, &connection); status != OK) {
      return status;
    }
    std::vector<UniqueFd> ends;
    for (int fd : connection) ends.emplace_back(fd);
    if (!ends.empty()) {
      const auto* remote = dynamic_cast<const RemoteBinder*>(found.get());
      if (ends.size() != 1 || remote == nullptr) return FAILED_TRANSACTION;
      remote_->context()->prepare(remote->reference().peer, std::move(ends.front()));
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

  // One page after `after`: with `services`, listed with kListServices and
  // each name's reference collected too. Sent by hand for the listing's one
  // deadline.
  status_t listPage(const std::optional<std::string>& after, Deadline deadline,
                    std::vector<std::string>* names, std::vector<sp<IBinder>>* services,
                    int32_t* total, bool* more) {
    Parcel data, reply;
    const uint32_t code = services ? servicemanager::kListServices : servicemanager::kList;
    if (status_t status = services ? Manager::writeListServicesRequest(&data, after)
                                   : Manager::writeListRequest(&data, after);
        status != OK) {
      return status;
    }
    if (status_t status = remote_->transact(code, data, &reply, deadline); status != OK) {
      return status;
    }
    if (!services) {
      return Manager::readListReply(reply, total, names, more) == OK ? OK : FAILED_TRANSACTION;
    }
    std::vector<servicemanager::Listed> listed;
    if (Manager::readListServicesReply(reply, total, &listed, more) != OK) {
      return FAILED_TRANSACTION;
    }
    for (servicemanager::Listed& entry : listed) {
      if (!entry.service) return FAILED_TRANSACTION;
      names->push_back(std::move(entry.name));
      services->push_back(std::move(entry.service));
    }
    return OK;
  }

  // Page after page, within one deadline: a manager that answers slowly, or
  // pages for ever, cannot keep the listing going past it.
  status_t listAll(Vector<String16>* names, std::vector<sp<IBinder>>* services) {
    const Deadline deadline = remote_->context()->connections().deadline();
    std::optional<std::string> after;
    for (;;) {
      std::vector<std::string> page;
      int32_t total = 0;
      bool more = false;
      if (status_t status = listPage(after, deadline, &page, services, &total, &more);
          status != OK) {
        return status;
      }
      const size_t listed = names->size() + page.size();
      if (listed > servicemanager::kMaxNames) return TOO_LARGE;
      // Room for every name at once avoids the copies and the spare half of
      // growing by doubling; a total past what a manager may hold is not
      // believed.
      const size_t room = total > 0 ? static_cast<size_t>(total) : 0;
      const size_t all = room >= listed && room <= servicemanager::kMaxNames ? room : listed;
      names->reserve(all);
      if (services) services->reserve(all);
      const std::optional<std::string> previous = after;
      for (std::string& name : page) {
        names->add(String16(name.data(), name.size()));
        after = std::move(name);
      }
      if (!more) return OK;
      // More is promised, but a page that ends where the last one did cannot
      // move the cursor on.
      if (after == previous) return FAILED_TRANSACTION;
    }
  }

  const sp<RemoteBinder> remote_;
  const servicemanager::IServiceManagerClient client_;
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
