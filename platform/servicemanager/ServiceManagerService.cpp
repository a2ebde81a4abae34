/*
 * Serves the service manager's interface by routing each generated method to a Registry of names,
 * a Waiters list of pending waits and a Broker of connections between processes. onTransact sets
 * the request's reference resolver, runs the generated transact, then closes this process's copies
 * of the descriptors handed out in the reply. A call that cannot be answered at once returns
 * REPLY_LATER and is answered through the Replier later: when the name is added, when the wait's
 * deadline passes, or when a connection is offered to a process waiting in accept.
 */
#include "ServiceManagerService.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "Broker.h"
#include "Registry.h"
#include "ServiceManager.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"

namespace vornix {

using servicemanager::IServiceManager;

class ServiceManagerService::Methods : public servicemanager::IServiceManagerService {
 public:
  Methods(uid_t daemonUid, Replier replier)
      : registry_(daemonUid), broker_(daemonUid), replier_(std::move(replier)) {}

  // A closing connection is cleared from all three stores: its registrations, its pending wait and
  // its broker state.
  void connectionClosed(uint64_t connection) {
    registry_.dropConnection(connection);
    waiters_.dropConnection(connection);
    broker_.dropConnection(connection);
  }

  // Each expired waiter gets its one answer here, and the next deadline is returned (nullopt while
  // nobody waits).
  std::optional<Waiters::Clock::time_point> expireWaiters() {
    for (uint64_t connection : waiters_.expired(Waiters::Clock::now())) {
      Parcel none;
      // A timed-out wait is answered as success with a null service, not as an error.
      IServiceManager::writeWaitForReply(&none, nullptr);
      replier_(connection, OK, std::move(none));
    }
    return waiters_.nextDeadline();
  }

  // The descriptors the last transaction answered with: its reply holds
  // duplicates, so they close once it is written.
  void closePassed() { passed_.clear(); }

  // An unknown name is not an error: the answer is OK with a null service.
  status_t lookup(const std::string& name, sp<IBinder>* service, const Caller&) override {
    *service = binderOf(name);
    return OK;
  }

  status_t lookupAndConnect(const std::string& name, sp<IBinder>* service,
                            std::vector<int>* connection, const Caller& caller) override {
    const Registry::Entry* entry = registry_.find(name);
    // Unknown name: OK, with both outputs left untouched.
    if (!entry) return OK;
    *service = sp<HeldReference>::make(entry->binder);
    // Without a connection the caller still has its answer, and asks for
    // one with connect when it calls.
    UniqueFd end;
    // A refused or failed connection is ignored, so the caller still receives the reference.
    if (offerConnection(entry->binder.peer, caller, &end) == OK) {
      connection->push_back(end.get());
      // The raw descriptor goes into the reply, and the UniqueFd kept in passed_ keeps it open
      // until closePassed runs after the transaction.
      passed_.push_back(std::move(end));
    }
    return OK;
  }

  status_t list(const std::optional<std::string>& after, int32_t* total,
                std::vector<std::string>* names, bool* more, const Caller&) override {
    *names = registry_.namesAfter(after ? &*after : nullptr, servicemanager::kListPageBytes, more);
    *total = static_cast<int32_t>(registry_.size());
    return OK;
  }

  status_t listServices(const std::optional<std::string>& after, int32_t* total,
                        std::vector<servicemanager::Listed>* services, bool* more,
                        const Caller&) override {
    std::vector<const Registry::Entry*> entries;
    // entries runs parallel to names, so index i pairs each name with its entry; the pointers stay
    // valid because the table does not change inside this loop.
    std::vector<std::string> names = registry_.namesAfter(
        after ? &*after : nullptr, servicemanager::kListPageBytes, more, &entries);
    services->reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      services->push_back({std::move(names[i]), sp<HeldReference>::make(entries[i]->binder)});
    }
    *total = static_cast<int32_t>(registry_.size());
    return OK;
  }

  status_t add(const std::string& name, const sp<IBinder>& service,
               const std::array<uint8_t, PeerSecret::kSize>& secret,
               const Caller& caller) override {
    FlatBinder flat;
    // A null service stays a null FlatBinder, and the registry decides whether to accept it.
    if (service && service->flatten(&flat) != OK) return BAD_VALUE;
    PeerSecret proof;
    proof.bytes = secret;
    // The registry checks the name, the caller's uid, and that flat belongs to the peer the secret
    // proves.
    const status_t status = registry_.add(name, flat, proof.peer(), caller.uid, caller.connection);
    if (status != OK) return status;
    // Waiters are woken only after a successful add. registered() also stops their waits, so each
    // waiting connection gets only this reply.
    for (uint64_t waiting : waiters_.registered(name)) {
      Parcel found;
      IServiceManager::writeWaitForReply(&found, binderOf(name));
      replier_(waiting, OK, std::move(found));
    }
    return OK;
  }

  status_t remove(const std::string& name, const Caller& caller) override {
    return registry_.remove(name, caller.uid);
  }

  status_t waitFor(const std::string& name, int32_t timeoutMs, sp<IBinder>* service,
                   const Caller& caller) override {
    // Checked before anything is stored, so an invalid name is never waited for.
    if (!Registry::validName(name) || timeoutMs < 0) return BAD_VALUE;
    // Answered now when there is nothing to wait for; a call from inside
    // this process (connection 0) cannot be answered later.
    if (registry_.find(name) || timeoutMs == 0 || caller.connection == 0) {
      *service = binderOf(name);
      return OK;
    }
    // A long timeout is clamped: 5000 ms waits 5 s unless kMaxWaitMs is smaller.
    const auto wait = std::chrono::milliseconds(std::min(timeoutMs, servicemanager::kMaxWaitMs));
    // Adding a wait replaces any earlier wait of the same connection.
    waiters_.add(name, caller.connection, Waiters::Clock::now() + wait);
    // No reply is sent now. add() or expireWaiters() answers later through replier_.
    return REPLY_LATER;
  }

  status_t connect(const std::array<uint8_t, Peer::kSize>& peer, int* socket,
                   const Caller& caller) override {
    Peer to;
    to.id = peer;
    UniqueFd end;
    // If admission or socketPair fails, the status is returned and socket is left unset.
    if (status_t status = offerConnection(to, caller, &end); status != OK) return status;
    *socket = end.get();
    passed_.push_back(std::move(end));
    return OK;
  }

  status_t attach(const std::array<uint8_t, PeerSecret::kSize>& secret,
                  const Caller& caller) override {
    // Speaking for a peer needs a connection that can be answered later.
    if (caller.connection == 0) return BAD_VALUE;
    PeerSecret proof;
    proof.bytes = secret;
    // Ties this connection to the peer proved by the secret, so that connections offered to the
    // peer can reach it.
    return broker_.attach(caller.connection, proof.peer());
  }

  status_t accept(std::vector<servicemanager::Offer>* offers, const Caller& caller) override {
    // A connection the broker refuses to let accept gets BAD_VALUE.
    if (!broker_.accept(caller.connection)) return BAD_VALUE;
    std::vector<Broker::Offer> taken = broker_.take(caller.connection);
    // With nothing pending, the accept is held. offerConnection answers it with writeAcceptReply
    // once something is offered.
    if (taken.empty()) return REPLY_LATER;
    *offers = offered(taken);
    // The sockets move into passed_ only after offered() has read their descriptors, so those
    // descriptors stay open until the reply is written.
    for (Broker::Offer& offer : taken) passed_.push_back(std::move(offer.socket));
    return OK;
  }

 protected:
  // As before the manager's interface was generated, the token is checked
  // before the code: a request of another interface is BAD_VALUE.
  status_t onUnknownTransaction(uint32_t, const Parcel& data, Parcel*, const Caller&) override {
    // A request whose interface token does not match is BAD_VALUE. A matching token with an
    // unknown code is UNKNOWN_TRANSACTION.
    return data.enforceInterface(servicemanager::descriptor()) ? UNKNOWN_TRANSACTION : BAD_VALUE;
  }

 private:
  // The reference registered under `name`, or null.
  sp<IBinder> binderOf(const std::string& name) const {
    const Registry::Entry* entry = registry_.find(name);
    if (!entry) return nullptr;
    // The stored reference is wrapped as a HeldReference rather than resolved into a live
    // connection.
    return sp<HeldReference>::make(entry->binder);
  }

  static std::vector<servicemanager::Offer> offered(const std::vector<Broker::Offer>& taken) {
    std::vector<servicemanager::Offer> offers;
    for (const Broker::Offer& offer : taken) {
      // The uid and pid are narrowed to int32 for the wire.
      offers.push_back(
          {offer.socket.get(), static_cast<int32_t>(offer.uid), static_cast<int32_t>(offer.pid)});
    }
    return offers;
  }

  // Makes a connection between the caller and `peer`'s process: the
  // caller's end into `clientEnd`, the other end offered to the process.
  status_t offerConnection(const Peer& peer, const Caller& caller, UniqueFd* clientEnd) {
    // Admission comes first, so a refused caller costs no socket pair.
    if (status_t status = broker_.admit(peer, caller.uid); status != OK) return status;
    UniqueFd peerEnd;
    if (status_t status = socketPair(clientEnd, &peerEnd); status != OK) return status;
    const uint64_t accepting =
        broker_.offer(peer, Broker::Offer{std::move(peerEnd), caller.uid, caller.pid});
    // A nonzero id is a connection of the peer's process waiting in accept. It takes every pending
    // offer at once and answers that wait. With 0, the offer is left for that process's next
    // accept.
    if (accepting != 0) {
      const std::vector<Broker::Offer> taken = broker_.take(accepting);
      Parcel answer;
      IServiceManager::writeAcceptReply(&answer, offered(taken));
      replier_(accepting, OK, std::move(answer));
    }
    return OK;
  }

  Registry registry_;
  Waiters waiters_;
  Broker broker_;
  Replier replier_;
  // The descriptors of the current transaction's reply, closed by closePassed.
  std::vector<UniqueFd> passed_;
};

ServiceManagerService::ServiceManagerService(uid_t daemonUid, Replier replier)
    : LocalBinder(servicemanager::descriptor()),
      methods_(sp<Methods>::make(daemonUid, std::move(replier))) {}

ServiceManagerService::~ServiceManagerService() = default;

void ServiceManagerService::connectionClosed(uint64_t connection) {
  methods_->connectionClosed(connection);
}

std::optional<Waiters::Clock::time_point> ServiceManagerService::expireWaiters() {
  return methods_->expireWaiters();
}

status_t ServiceManagerService::onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                           const Caller& caller) {
  // Set before transact so that every reference read from this request resolves through
  // references_.
  ParcelObjects::setResolver(data, references_);
  const status_t status = methods_->transact(code, data, reply, caller);
  // Runs whatever status transact returned, so descriptors never outlive the transaction.
  methods_->closePassed();
  return status;
}

}  // namespace vornix
