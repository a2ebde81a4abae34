#include "vornix/ServiceRuntime.h"

#include <algorithm>
#include <unistd.h>

#include "CpuLoad.h"
#include "Endpoint.h"
#include "EventLoop.h"
#include "IpcContext.h"
#include "ManagerLink.h"
#include "ParcelObjects.h"
#include "ProcessSetup.h"
#include "Socket.h"
#include "ThreadPool.h"

namespace vornix {

// What a ServiceRuntime ties together: its context's objects answer the
// loop's transactions, and the link to the service manager brings the
// connections clients ask for and keeps the names registered.
class RuntimeState final : public EventLoop::Owner {
 public:
  explicit RuntimeState(sp<IpcContext> context)
      : context_(std::move(context)), link_(context_, loop_) {}

  status_t start(const ServiceRuntime::Options& options);

  status_t dispatch(const Transaction& call, Parcel* reply, const Caller& caller) override;
  void connectionClosed(uint64_t connection) override;
  void watchedReady(int fd) override;
  std::optional<EventLoop::Clock::time_point> idle() override;

  const sp<IpcContext> context_;
  // The manager's own socket; closed for every other process.
  Endpoint endpoint_;
  EventLoop loop_;
  ManagerLink link_;
  std::function<void(uint64_t)> connectionClosed_;
  std::function<std::optional<EventLoop::Clock::time_point>()> idleHandler_;
  // Declared after the loop so that its threads, which post answers to the
  // loop, are stopped first. Unused with one thread.
  ThreadPool pool_;
  size_t threads_ = 1;
  bool linked_ = false;
};

status_t RuntimeState::start(const ServiceRuntime::Options& options) {
  if (loop_.isOpen()) return INVALID_OPERATION;
  prepareServingProcess();
  const bool isManager = options.listenFd >= 0 || !options.socketPath.empty();
  if (isManager) {
    if (status_t status = Endpoint::open(options.socketPath, options.listenFd, &endpoint_);
        status != OK) {
      return status;
    }
  }
  EventLoop::Limits limits;
  limits.total = options.maxConnections;
  limits.perUid = options.maxConnectionsPerUid;
  limits.reserved = std::min<size_t>(256, options.maxConnections / 4);
  limits.frameTimeout = options.frameTimeout;
  limits.busyPerUid = options.busyPerUid;
  limits.pollWindow = pollingPaysOff() ? options.pollWindow : std::chrono::microseconds(0);
  limits.trustedUid = ::geteuid();
  if (status_t status = loop_.open(endpoint_.fd(), limits); status != OK) return status;
  // After the loop blocked the stop signals: the threads inherit the mask.
  threads_ = std::max<size_t>(1, options.threads);
  if (threads_ > 1) {
    if (status_t status = pool_.start(threads_); status != OK) return status;
  }
  if (isManager) return OK;
  linked_ = true;
  return link_.start();
}

status_t RuntimeState::dispatch(const Transaction& call, Parcel* reply, const Caller& caller) {
  if (status_t status = checkTransactionFlags(call.code, call.flags); status != OK) return status;
  // Only a holder of a reference knows an object's identity: any other is
  // refused alike, whether it was guessed or never existed here.
  sp<LocalBinder> object = context_->objects().find(call.target);
  if (!object) return DEAD_OBJECT;
  ParcelObjects::setResolver(call.data, context_);
  if (threads_ == 1) return object->transact(call.code, call.data, reply, caller);
  const bool taken = pool_.submit([this, object, code = call.code, request = call.data, caller] {
    Parcel answer;
    const status_t status = object->transact(code, request, &answer, caller);
    if (status != REPLY_LATER) loop_.post(caller.connection, status, std::move(answer));
  });
  return taken ? REPLY_LATER : DEAD_OBJECT;
}

void RuntimeState::connectionClosed(uint64_t connection) {
  if (connectionClosed_) connectionClosed_(connection);
}

void RuntimeState::watchedReady(int fd) {
  link_.ready(fd, [this](UniqueFd socket, uid_t uid, pid_t pid) {
    loop_.adopt(std::move(socket), uid, pid);
  });
}

std::optional<EventLoop::Clock::time_point> RuntimeState::idle() {
  std::optional<EventLoop::Clock::time_point> due = linked_ ? link_.idle() : std::nullopt;
  if (idleHandler_) {
    if (const auto wanted = idleHandler_()) due = due ? std::min(*due, *wanted) : *wanted;
  }
  return due;
}

ServiceRuntime::ServiceRuntime() : ServiceRuntime(IpcContext::defaultContext()) {}

ServiceRuntime::ServiceRuntime(const sp<IpcContext>& context)
    : state_(std::make_unique<RuntimeState>(context)) {}

ServiceRuntime::~ServiceRuntime() = default;

status_t ServiceRuntime::start(const Options& options) { return state_->start(options); }

void ServiceRuntime::setContextObject(const sp<LocalBinder>& object) {
  state_->context_->objects().setContextObject(object);
}

status_t ServiceRuntime::addService(const String16& name, const sp<LocalBinder>& service) {
  if (!state_->linked_) return NO_INIT;
  return state_->link_.addService(name, service);
}

void ServiceRuntime::setConnectionClosedHandler(std::function<void(uint64_t)> handler) {
  state_->connectionClosed_ = std::move(handler);
}

void ServiceRuntime::setIdleHandler(std::function<std::optional<Clock::time_point>()> handler) {
  state_->idleHandler_ = std::move(handler);
}

void ServiceRuntime::reply(uint64_t connection, status_t status, Parcel reply) {
  state_->loop_.post(connection, status, std::move(reply));
}

status_t ServiceRuntime::run() { return state_->loop_.run(*state_); }

void ServiceRuntime::requestStop() { state_->loop_.requestStop(); }

}  // namespace vornix
