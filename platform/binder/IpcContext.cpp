/*
 * Holds an IPC context's state around its connection pool: the secret that makes its objects
 * exportable, its published local objects, and sockets handed in ahead of time for peers. The
 * default context reads its service manager path and call timeout from the environment once, on
 * first use. connect opens the pool's connections. The manager is reached by its socket path. Any
 * other peer gets a prepared socket if one waits, else one from a connect transaction to the
 * manager. References naming this context's own peer resolve to the local object, others to a
 * RemoteBinder.
 */
#include "IpcContext.h"

#include <cstdio>
#include <cstdlib>

#include "NeverDestroyed.h"
#include "ParcelObjects.h"
#include "RemoteBinder.h"
#include "Seconds.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "vornix/CallTimeout.h"
#include "vornix/ServiceManagerPath.h"

#ifndef VORNIX_DEFAULT_SERVICE_MANAGER
#error "VORNIX_DEFAULT_SERVICE_MANAGER must name the default socket path"
#endif

extern char* program_invocation_short_name;

namespace vornix {
namespace {

// The call timeout VORNIX_CALL_TIMEOUT asks for, in seconds; the default
// when it is unset, and, with a warning, when it is no positive number.
std::chrono::milliseconds timeoutFromEnvironment() {
  const char* text = std::getenv("VORNIX_CALL_TIMEOUT");
  if (text == nullptr || *text == '\0') return ConnectionPool::kDefaultCallTimeout;
  // At most a day: a call that is meant to wait longer wants no timeout at all.
  std::chrono::milliseconds timeout{0};
  // Accepts 0.001 to 86400 seconds, as the warning below states; anything else keeps the default.
  if (parseSeconds(text, 0.001, 86400, &timeout)) return timeout;
  std::fprintf(stderr,
               "%s: ignoring VORNIX_CALL_TIMEOUT=%s: not a number of seconds from 0.001 "
               "to 86400; using %lld\n",
               program_invocation_short_name, text,
               static_cast<long long>(ConnectionPool::kDefaultCallTimeout.count() / 1000));
  return ConnectionPool::kDefaultCallTimeout;
}

}  // namespace

const char* serviceManagerPath() {
  const char* configured = std::getenv("VORNIX_SERVICE_MANAGER");
  // An unset or empty variable falls back to the path fixed at build time.
  return configured && *configured ? configured : VORNIX_DEFAULT_SERVICE_MANAGER;
}

IpcContext::IpcContext(std::string managerPath)
    : managerPath_(std::move(managerPath)), objects_(this) {}

IpcContext::~IpcContext() = default;

const sp<IpcContext>& IpcContext::defaultContext() {
  // Never destroyed: the context must outlive every static destructor that
  // may still drop a reference through it.
  static NeverDestroyed<sp<IpcContext>> context([] {
    sp<IpcContext> made = sp<IpcContext>::make(serviceManagerPath());
    made->connections().setCallTimeout(timeoutFromEnvironment());
    return made;
  }());
  return context.value;
}

std::chrono::milliseconds callTimeout() {
  return IpcContext::defaultContext()->connections().callTimeout();
}

void setCallTimeout(std::chrono::milliseconds timeout) {
  if (timeout.count() > 0) IpcContext::defaultContext()->connections().setCallTimeout(timeout);
}

status_t IpcContext::offerObjects() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The secret is made once, so objects exported earlier keep naming the same peer.
  if (secret_) return OK;
  PeerSecret fresh;
  if (status_t status = PeerSecret::random(&fresh); status != OK) return status;
  secret_ = fresh;
  return OK;
}

std::optional<PeerSecret> IpcContext::secret() {
  std::lock_guard<std::mutex> lock(mutex_);
  return secret_;
}

status_t IpcContext::exportObject(LocalBinder* object, FlatBinder* flat) {
  const std::optional<PeerSecret> own = secret();
  if (!own) return INVALID_OPERATION;
  FlatBinder exported;
  exported.kind = FlatBinder::Kind::kReference;
  if (status_t status = objects_.publish(sp<LocalBinder>(object), &exported.identity);
      status != OK) {
    return status;
  }
  exported.peer = own->peer();
  exported.descriptor = object->descriptor();
  *flat = std::move(exported);
  return OK;
}

status_t IpcContext::resolve(const FlatBinder& flat, sp<IBinder>* binder) {
  if (const std::optional<PeerSecret> own = secret(); own && own->peer() == flat.peer) {
    // One of our own objects: call it directly, never through a connection
    // to ourselves.
    if (sp<LocalBinder> local = objects_.find(flat.identity)) {
      *binder = local;
      return OK;
    }
  }
  *binder = sp<RemoteBinder>::make(sp<IpcContext>(this), flat);
  return OK;
}

status_t IpcContext::connect(const Peer& peer, Deadline deadline, UniqueFd* socket) {
  if (peer.isManager()) {
    const status_t status = connectEndpoint(managerPath_, socket, deadline);
    // Whatever kept the socket from answering, the manager is out of reach.
    return status == OK || status == BAD_VALUE || status == TIMED_OUT ? status : DEAD_OBJECT;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A prepared socket is used once: it is taken out, so a later connect to the same peer asks
    // the manager again.
    if (auto found = prepared_.find(peer); found != prepared_.end()) {
      *socket = std::move(found->second);
      prepared_.erase(found);
      return OK;
    }
  }
  Parcel data, reply;
  servicemanager::writeConnectRequest(&data, peer);
  const Transaction request{ObjectId{}, servicemanager::kConnect, 0, data};
  // Goes over the pool's connection to the manager, which the branch above opens, so this connect
  // never waits on another peer's.
  if (status_t status = connections_.call(Peer::manager(), request, &reply, deadline);
      status != OK) {
    return status;
  }
  int end = -1;
  // The reply must parse and carry exactly one descriptor, the socket to the peer; anything else
  // is FAILED_TRANSACTION.
  if (servicemanager::IServiceManager::readConnectReply(reply, &end) != OK) {
    return FAILED_TRANSACTION;
  }
  std::vector<UniqueFd> taken = ParcelObjects::releaseDescriptors(reply);
  if (taken.size() != 1) return FAILED_TRANSACTION;
  *socket = std::move(taken.front());
  return OK;
}

void IpcContext::prepare(const Peer& peer, UniqueFd socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At most kMaxPrepared peers wait; a socket for a new peer beyond that is dropped, while one for
  // a waiting peer replaces its socket.
  if (prepared_.size() >= kMaxPrepared && prepared_.count(peer) == 0) return;
  prepared_[peer] = std::move(socket);
}

bool IpcContext::wantsPrepared() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_.empty()) return false;
  }
  // Wants one only while none waits and the pool keeps at most one connection, the manager's
  // counted among them.
  return connections_.kept() <= 1;
}

}  // namespace vornix
