#include "ServiceManagerService.h"

#include <algorithm>
#include <chrono>

#include "ParcelObjects.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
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
      broker_(daemonUid),
      replier_(std::move(replier)) {}

void ServiceManagerService::connectionClosed(uint64_t connection) {
  registry_.dropConnection(connection);
  waiters_.dropConnection(connection);
  broker_.dropConnection(connection);
}

std::optional<Waiters::Clock::time_point> ServiceManagerService::expireWaiters() {
  for (uint64_t connection : waiters_.expired(Waiters::Clock::now())) {
    Parcel none;
    ParcelObjects::write(&none, FlatBinder{});
    replier_(connection, OK, std::move(none));
  }
  return waiters_.nextDeadline();
}

status_t ServiceManagerService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                           const Caller& caller) {
  if (!data.enforceInterface(IServiceManager::descriptor())) return BAD_VALUE;
  switch (code) {
    case servicemanager::kLookup: return lookup(data, reply);
    case servicemanager::kLookupAndConnect: return lookupAndConnect(data, reply, caller);
    case servicemanager::kList: return list(data, reply, false);
    case servicemanager::kListServices: return list(data, reply, true);
    case servicemanager::kAdd: return add(data, caller);
    case servicemanager::kRemove: return remove(data, caller);
    case servicemanager::kWaitFor: return waitFor(data, reply, caller);
    case servicemanager::kConnect: return connect(data, reply, caller);
    case servicemanager::kAttach: return attach(data, caller);
    case servicemanager::kAccept: return accept(reply, caller);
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

status_t ServiceManagerService::lookupAndConnect(const Parcel& data, Parcel* reply,
                                                 const Caller& caller) {
  std::string name;
  const Registry::Entry* entry = readName(data, &name) == OK ? registry_.find(name) : nullptr;
  if (status_t status = ParcelObjects::write(reply, entry ? entry->binder : FlatBinder{});
      status != OK) {
    return status;
  }
  // Without a connection the caller still has its answer, and asks for one
  // with kConnect when it calls.
  Parcel connection;
  if (!entry || offerConnection(entry->binder.peer, caller, &connection) != OK) {
    return reply->writeInt32(0);
  }
  int fd = -1;
  connection.readFileDescriptor(&fd);
  if (status_t status = reply->writeInt32(1); status != OK) return status;
  return reply->writeFileDescriptor(fd);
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

status_t ServiceManagerService::list(const Parcel& data, Parcel* reply, bool withBinders) {
  std::optional<String16> after16;
  if (data.readNullableString16(&after16) != OK) return BAD_VALUE;
  std::string after;
  if (after16) appendUtf16AsUtf8(after16->view(), &after);
  bool more = false;
  std::vector<std::string> names = registry_.namesAfter(
      after16 ? &after : nullptr, servicemanager::kListPageBytes, &more, withBinders);
  reply->writeInt32(static_cast<int32_t>(names.size()));
  reply->writeInt32(static_cast<int32_t>(registry_.size()));
  for (const std::string& name : names) {
    if (status_t status = reply->writeString16(String16(name.data(), name.size())); status != OK) {
      return status;
    }
    if (withBinders) {
      if (status_t status = writeBinderOf(name, reply); status != OK) return status;
    }
  }
  return reply->writeInt32(more ? 1 : 0);
}

status_t ServiceManagerService::add(const Parcel& data, const Caller& caller) {
  std::string name;
  FlatBinder binder;
  PeerSecret secret;
  if (readName(data, &name) != OK || ParcelObjects::read(data, &binder) != OK ||
      servicemanager::readBytes(data, &secret.bytes) != OK) {
    return BAD_VALUE;
  }
  const status_t status = registry_.add(name, binder, secret.peer(), caller.uid, caller.connection);
  if (status != OK) return status;
  for (uint64_t waiting : waiters_.registered(name)) {
    Parcel found;
    writeBinderOf(name, &found);
    replier_(waiting, OK, std::move(found));
  }
  return OK;
}

status_t ServiceManagerService::connect(const Parcel& data, Parcel* reply, const Caller& caller) {
  Peer peer;
  if (servicemanager::readBytes(data, &peer.id) != OK) return BAD_VALUE;
  return offerConnection(peer, caller, reply);
}

status_t ServiceManagerService::offerConnection(const Peer& peer, const Caller& caller,
                                                Parcel* reply) {
  if (status_t status = broker_.admit(peer, caller.uid); status != OK) return status;
  UniqueFd clientEnd, peerEnd;
  if (status_t status = socketPair(&clientEnd, &peerEnd); status != OK) return status;
  // The client's end goes back in the reply (the reply holds a duplicate);
  // the other waits for the peer's process.
  if (status_t status = reply->writeFileDescriptor(clientEnd.get()); status != OK) return status;
  const uint64_t accepting =
      broker_.offer(peer, servicemanager::Offer{std::move(peerEnd), caller.uid, caller.pid});
  if (accepting != 0) {
    Parcel offers;
    servicemanager::writeOffers(&offers, broker_.take(accepting));
    replier_(accepting, OK, std::move(offers));
  }
  return OK;
}

status_t ServiceManagerService::attach(const Parcel& data, const Caller& caller) {
  PeerSecret secret;
  // Speaking for a peer needs a connection that can be answered later.
  if (servicemanager::readBytes(data, &secret.bytes) != OK || caller.connection == 0) {
    return BAD_VALUE;
  }
  return broker_.attach(caller.connection, secret.peer());
}

status_t ServiceManagerService::accept(Parcel* reply, const Caller& caller) {
  if (!broker_.accept(caller.connection)) return BAD_VALUE;
  std::vector<servicemanager::Offer> offers = broker_.take(caller.connection);
  if (offers.empty()) return REPLY_LATER;
  return servicemanager::writeOffers(reply, offers);
}

status_t ServiceManagerService::remove(const Parcel& data, const Caller& caller) {
  std::string name;
  if (readName(data, &name) != OK) return BAD_VALUE;
  return registry_.remove(name, caller.uid);
}

}  // namespace vornix
