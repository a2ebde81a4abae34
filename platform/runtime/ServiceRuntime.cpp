#include "vornix/ServiceRuntime.h"

#include <algorithm>
#include <csignal>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Endpoint.h"
#include "EventLoop.h"
#include "IpcContext.h"
#include "ParcelObjects.h"
#include "Registrations.h"
#include "ServiceManagerProxy.h"
#include "Socket.h"
#include "ThreadPool.h"
#include "vornix/IServiceManager.h"

namespace vornix {
namespace {

constexpr int kOwnPagesFrom = 64 * 1024;

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

// What a ServiceRuntime ties together: its context's objects answer the
// loop's transactions, and the registrations follow the connection to the
// service manager that the loop watches.
class RuntimeState final : public EventLoop::Owner {
 public:
  explicit RuntimeState(sp<IpcContext> context) : context_(std::move(context)) {}

  status_t start(const ServiceRuntime::Options& options);
  status_t addService(const String16& name, const sp<LocalBinder>& service);

  status_t dispatch(const ObjectId& target, uint32_t code, uint32_t flags, Parcel& data,
                    Parcel* reply, const Caller& caller) override;
  void connectionClosed(uint64_t connection) override;
  void watchedReady(int fd) override;
  int idle() override;

  const sp<IpcContext> context_;
  Endpoint endpoint_;
  EventLoop loop_;
  std::function<void(uint64_t)> connectionClosed_;
  std::function<int()> idleHandler_;
  // Declared after the loop so that its threads, which post answers to the
  // loop, are stopped first. Unused with one thread.
  ThreadPool pool_;

 private:
  // The connection to the manager the last registration went over, as it
  // is: taking one through ConnectionPool::connection() would replace a
  // connection whose manager died just after answering by a fresh one, and
  // the loss, with every name, would go unnoticed.
  std::shared_ptr<Connection> keptManagerConnection();
  // Makes the loop watch the connection the registrations say, which is
  // `candidate` when it is not the one watched already.
  void follow(std::shared_ptr<Connection> candidate);
  void registerAll();

  std::string managerPath_;
  size_t threads_ = 1;
  Registrations registrations_;
  // Kept while watched, so that its descriptor stays the one the loop knows.
  std::shared_ptr<Connection> manager_;
};

status_t RuntimeState::start(const ServiceRuntime::Options& options) {
  if (loop_.isOpen()) return INVALID_OPERATION;
  raiseDescriptorLimit();
  ::signal(SIGPIPE, SIG_IGN);
  // Every buffer of a large frame gets pages of its own, which go back to
  // the system when it is freed: memory follows the clients that hold it,
  // instead of staying with the process after they leave.
  ::mallopt(M_MMAP_THRESHOLD, kOwnPagesFrom);
  // Before the endpoint exists: whoever sees it may already ask the process
  // to stop, and that request must reach the loop, not end the process.
  EventLoop::blockStopSignals();
  managerPath_ =
      options.serviceManagerPath.empty() ? serviceManagerPath() : options.serviceManagerPath;
  if (status_t status = Endpoint::open(options.socketPath, options.listenFd, &endpoint_);
      status != OK) {
    return status;
  }
  EventLoop::Limits limits;
  limits.total = options.maxConnections;
  limits.perUid = options.maxConnectionsPerUid;
  limits.reserved = std::min<size_t>(256, options.maxConnections / 4);
  limits.frameTimeout = options.frameTimeout;
  limits.pollWindow = pollingPaysOff() ? options.pollWindow : std::chrono::microseconds(0);
  limits.trustedUid = ::geteuid();
  if (status_t status = loop_.open(endpoint_.fd(), limits); status != OK) return status;
  // After the loop blocked the stop signals: the threads inherit the mask.
  threads_ = std::max<size_t>(1, options.threads);
  if (threads_ > 1) {
    if (status_t status = pool_.start(threads_); status != OK) return status;
  }
  context_->objects().setEndpoint(endpoint_.name());
  return OK;
}

status_t RuntimeState::addService(const String16& name, const sp<LocalBinder>& service) {
  if (!loop_.isOpen()) return NO_INIT;
  sp<IServiceManager> manager = connectServiceManager(context_, managerPath_);
  if (!manager) return DEAD_OBJECT;
  if (status_t status = manager->addService(name, service); status != OK) return status;
  std::shared_ptr<Connection> used = keptManagerConnection();
  registrations_.registered(name, service, used.get());
  follow(std::move(used));
  return OK;
}

status_t RuntimeState::dispatch(const ObjectId& target, uint32_t code, uint32_t flags, Parcel& data,
                                Parcel* reply, const Caller& caller) {
  if (status_t status = checkTransactionFlags(code, flags); status != OK) return status;
  // Only a holder of a reference knows an object's identity: any other is
  // refused alike, whether it was guessed or never existed here.
  sp<LocalBinder> object = context_->objects().find(target);
  if (!object) return DEAD_OBJECT;
  ParcelObjects::setResolver(data, context_);
  if (threads_ == 1) return object->transact(code, data, reply, caller);
  const bool taken = pool_.submit([this, object, code, request = std::move(data), caller] {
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
  if (!manager_ || fd != manager_->fd()) return;
  registrations_.lost();
  follow(nullptr);
}

int RuntimeState::idle() {
  if (registrations_.due()) registerAll();
  const int left = registrations_.untilDue();
  // One more millisecond so that the wake-up does not come just before it is due.
  const int retry = left < 0 ? -1 : left + 1;
  const int wanted = idleHandler_ ? idleHandler_() : -1;
  if (retry < 0) return wanted;
  return wanted < 0 ? retry : std::min(retry, wanted);
}

std::shared_ptr<Connection> RuntimeState::keptManagerConnection() {
  return context_->connections().kept(managerPath_);
}

void RuntimeState::follow(std::shared_ptr<Connection> candidate) {
  const Registrations::Connection wanted = registrations_.watched();
  if (manager_ && manager_.get() != wanted) {
    loop_.unwatch(manager_->fd());
    manager_.reset();
    context_->connections().drop(managerPath_);
  }
  if (wanted == nullptr || manager_ || candidate.get() != wanted) return;
  if (loop_.watch(candidate->fd()) != OK) {
    // Unwatched, its loss would go unnoticed: register again over another.
    context_->connections().drop(managerPath_);
    registrations_.lost();
    return;
  }
  manager_ = std::move(candidate);
}

void RuntimeState::registerAll() {
  sp<IServiceManager> manager = connectServiceManager(context_, managerPath_);
  status_t status = manager ? OK : DEAD_OBJECT;
  const std::shared_ptr<Connection> first = manager ? keptManagerConnection() : nullptr;
  for (const auto& [name, service] : registrations_.services()) {
    if (status != OK) break;
    status = manager->addService(name, service);
    // A name another uid took meanwhile stays theirs; keep serving the rest.
    if (status == PERMISSION_DENIED) status = OK;
  }
  std::shared_ptr<Connection> over = status == OK ? keptManagerConnection() : nullptr;
  // Every name must have gone over the one connection watched from now on.
  if (over != first) over.reset();
  if (!over) context_->connections().drop(managerPath_);
  registrations_.retried(over.get());
  follow(std::move(over));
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
  return state_->addService(name, service);
}

void ServiceRuntime::setConnectionClosedHandler(std::function<void(uint64_t)> handler) {
  state_->connectionClosed_ = std::move(handler);
}

void ServiceRuntime::setIdleHandler(std::function<int()> handler) {
  state_->idleHandler_ = std::move(handler);
}

void ServiceRuntime::reply(uint64_t connection, status_t status, Parcel reply) {
  state_->loop_.post(connection, status, std::move(reply));
}

status_t ServiceRuntime::run() { return state_->loop_.run(*state_); }

void ServiceRuntime::requestStop() { state_->loop_.requestStop(); }

}  // namespace vornix
