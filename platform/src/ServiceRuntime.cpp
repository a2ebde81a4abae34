#include "vornix/ServiceRuntime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "ConnectionPool.h"
#include "HostConnection.h"
#include "ObjectTable.h"
#include "Socket.h"
#include "vornix/IServiceManager.h"

namespace vornix {
namespace {

using Clock = std::chrono::steady_clock;

// Back-off between attempts to register again with a service manager.
constexpr std::chrono::milliseconds kFirstRetry{50};
constexpr std::chrono::milliseconds kLongestRetry{2000};

std::string abstractEndpoint() {
  uint32_t nonce = 0;
  if (::getrandom(&nonce, sizeof(nonce), 0) != sizeof(nonce)) {
    nonce = static_cast<uint32_t>(Clock::now().time_since_epoch().count());
  }
  // The nonce keeps a reference to a dead process from ever reaching a new
  // one that was given the same pid.
  char name[64];
  std::snprintf(name, sizeof(name), "@vornix-host-%d-%08x", static_cast<int>(::getpid()), nonce);
  return name;
}

// The address a listening socket was handed over with, in endpoint form.
std::string boundEndpoint(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  size_t pathLength = length > offsetof(sockaddr_un, sun_path)
                          ? length - offsetof(sockaddr_un, sun_path)
                          : 0;
  if (pathLength == 0) return {};
  if (address.sun_path[0] == '\0') {
    // Built by append: GCC 12 at -O3 misreads "@" + std::string as an
    // overlapping copy (-Werror=restrict).
    std::string endpoint(1, '@');
    endpoint.append(address.sun_path + 1, pathLength - 1);
    return endpoint;
  }
  return std::string(address.sun_path, strnlen(address.sun_path, pathLength));
}

void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

// The state behind a ServiceRuntime: one epoll loop over the listening
// socket, the client connections, a signal descriptor, a wake-up descriptor
// and the connection that holds this process's registrations.
class RuntimeLoop {
 public:
  ~RuntimeLoop();
  status_t start(const ServiceRuntime::Options& options);
  status_t addService(const String16& name, const sp<LocalBinder>& service);
  status_t run();
  void requestStop();

  std::function<void(uint64_t)> connectionClosed;

 private:
  status_t dispatch(uint32_t object, uint32_t code, uint32_t flags, const Parcel& data,
                    Parcel* reply, const Caller& caller);
  void acceptClients();
  void serve(int fd, uint32_t events);
  void close(int fd);
  void watch(int fd, uint32_t events, bool added);
  status_t registerAll();
  void managerLost();
  int waitTimeout() const;

  UniqueFd epoll_;
  UniqueFd listener_;
  UniqueFd signals_;
  UniqueFd wake_;
  // Held back so that accept can still take and refuse a client when the
  // process is out of descriptors.
  UniqueFd spare_;
  // The socket file this loop created, removed when the loop ends unless
  // another process has put its own socket there since.
  std::string socketPath_;
  ino_t socketInode_ = 0;
  size_t maxConnections_ = 0;
  uint64_t nextConnection_ = 1;
  std::unordered_map<int, std::unique_ptr<HostConnection>> clients_;

  std::vector<std::pair<String16, sp<LocalBinder>>> services_;
  // The connection the registrations were made over; its closing means the
  // service manager is gone and they must be made again.
  std::shared_ptr<Connection> manager_;
  bool reregister_ = false;
  Clock::time_point retryAt_{};
  std::chrono::milliseconds backoff_ = kFirstRetry;
};

RuntimeLoop::~RuntimeLoop() {
  struct stat info;
  if (!socketPath_.empty() && ::stat(socketPath_.c_str(), &info) == 0 &&
      info.st_ino == socketInode_) {
    ::unlink(socketPath_.c_str());
  }
}

status_t RuntimeLoop::start(const ServiceRuntime::Options& options) {
  if (epoll_) return INVALID_OPERATION;
  raiseDescriptorLimit();
  ::signal(SIGPIPE, SIG_IGN);
  maxConnections_ = options.maxConnections;

  std::string endpoint;
  if (options.listenFd >= 0) {
    listener_.reset(options.listenFd);
    int flags = ::fcntl(listener_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK) < 0) return BAD_VALUE;
    ::fcntl(listener_.get(), F_SETFD, FD_CLOEXEC);
    endpoint = boundEndpoint(listener_.get());
    if (endpoint.empty()) return BAD_VALUE;
  } else {
    endpoint = options.socketPath.empty() ? abstractEndpoint() : options.socketPath;
    if (status_t status = listenEndpoint(endpoint, &listener_); status != OK) return status;
    struct stat info;
    if (endpoint[0] != '@' && ::stat(endpoint.c_str(), &info) == 0) {
      socketPath_ = endpoint;
      socketInode_ = info.st_ino;
    }
  }

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  signals_.reset(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!signals_ || !wake_ || !epoll_) return NO_MEMORY;
  watch(listener_.get(), EPOLLIN, true);
  watch(signals_.get(), EPOLLIN, true);
  watch(wake_.get(), EPOLLIN, true);
  ObjectTable::instance().setEndpoint(endpoint);
  return OK;
}

status_t RuntimeLoop::addService(const String16& name, const sp<LocalBinder>& service) {
  if (!epoll_) return NO_INIT;
  sp<IServiceManager> manager = defaultServiceManager();
  if (!manager) return DEAD_OBJECT;
  if (status_t status = manager->addService(name, service); status != OK) return status;
  services_.emplace_back(name, service);
  // Watch the very connection the registration went over, as it is. Taking
  // one through connection() instead would replace a connection whose
  // manager died just after answering by a fresh one, and the loss, with
  // every name, would go unnoticed.
  std::shared_ptr<Connection> used = ConnectionPool::instance().kept(serviceManagerPath());
  if (used && used == manager_) return OK;
  if (used && !manager_ && !reregister_) {
    manager_ = std::move(used);
    watch(manager_->fd(), EPOLLIN | EPOLLRDHUP, true);
    return OK;
  }
  // The connection is gone already, or the names now span two connections:
  // register them all again (a retry already due does that).
  if (manager_ || !reregister_) managerLost();
  return OK;
}

status_t RuntimeLoop::run() {
  if (!epoll_) return NO_INIT;
  epoll_event events[64];
  for (;;) {
    int ready = ::epoll_wait(epoll_.get(), events, 64, waitTimeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return UNKNOWN_ERROR;
    }
    for (int i = 0; i < ready; ++i) {
      int fd = events[i].data.fd;
      if (fd == signals_.get() || fd == wake_.get()) return OK;
      if (fd == listener_.get()) {
        acceptClients();
      } else if (manager_ && fd == manager_->fd()) {
        managerLost();
      } else {
        serve(fd, events[i].events);
      }
    }
    if (reregister_ && Clock::now() >= retryAt_) registerAll();
  }
}

void RuntimeLoop::requestStop() {
  uint64_t one = 1;
  // Only a write: safe from a signal handler.
  [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof(one));
}

status_t RuntimeLoop::dispatch(uint32_t object, uint32_t code, uint32_t flags, const Parcel& data,
                               Parcel* reply, const Caller& caller) {
  if (flags != 0) return BAD_VALUE;
  sp<LocalBinder> target = ObjectTable::instance().find(object);
  if (!target) return DEAD_OBJECT;  // never existed here, or no longer does
  return target->transact(code, data, reply, caller);
}

void RuntimeLoop::acceptClients() {
  for (;;) {
    UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && spare_) {
        // Take the client with the spare descriptor and refuse it, rather than
        // leave it pending and the loop spinning on it.
        spare_.reset();
        UniqueFd refused(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const bool tookOne = static_cast<bool>(refused);
        refused.reset();
        spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // accept reports EMFILE before it looks at the backlog: once nothing
        // was pending, go back to the loop (which serves the clients we have)
        // instead of spinning here for ever.
        if (tookOne) continue;
        return;
      }
      return;
    }
    if (clients_.size() >= maxConnections_) continue;  // refused: closed at once
    Caller caller;
    if (peerCredentials(client.get(), &caller.uid, &caller.pid) != OK) continue;
    caller.connection = nextConnection_++;
    int fd = client.get();
    auto& connection = clients_[fd];
    connection = std::make_unique<HostConnection>(std::move(client), caller);
    connection->watched = EPOLLIN | EPOLLRDHUP;
    watch(fd, connection->watched, true);
  }
}

void RuntimeLoop::serve(int fd, uint32_t events) {
  auto found = clients_.find(fd);
  if (found == clients_.end()) return;
  HostConnection& client = *found->second;
  auto answer = [this](uint32_t object, uint32_t code, uint32_t flags, const Parcel& data,
                       Parcel* reply, const Caller& caller) {
    return dispatch(object, code, flags, data, reply, caller);
  };
  bool open = true;
  if (events & EPOLLOUT) open = client.onWritable(answer);
  // Read before acting on a hang-up: a client may send its last call and close.
  if (open && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) open = client.onReadable(answer);
  if (open && (events & EPOLLERR)) open = false;
  if (!open) {
    close(fd);
    return;
  }
  uint32_t wanted = (client.wantsRead() ? EPOLLIN | EPOLLRDHUP : 0u) |
                    (client.wantsWrite() ? EPOLLOUT : 0u);
  // Most calls leave the events as they were: no system call then.
  if (wanted != client.watched) {
    client.watched = wanted;
    watch(fd, wanted, false);
  }
}

void RuntimeLoop::close(int fd) {
  auto found = clients_.find(fd);
  if (found == clients_.end()) return;
  uint64_t connection = found->second->caller().connection;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  clients_.erase(found);
  if (connectionClosed) connectionClosed(connection);
}

void RuntimeLoop::watch(int fd, uint32_t events, bool added) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  ::epoll_ctl(epoll_.get(), added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event);
}

void RuntimeLoop::managerLost() {
  if (manager_) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, manager_->fd(), nullptr);
  manager_.reset();
  ConnectionPool::instance().drop(serviceManagerPath());
  reregister_ = true;
  backoff_ = kFirstRetry;
  retryAt_ = Clock::now() + backoff_;
}

status_t RuntimeLoop::registerAll() {
  sp<IServiceManager> manager = defaultServiceManager();
  status_t status = manager ? OK : DEAD_OBJECT;
  const std::shared_ptr<Connection> first =
      manager ? ConnectionPool::instance().kept(serviceManagerPath()) : nullptr;
  for (size_t i = 0; status == OK && i < services_.size(); ++i) {
    status = manager->addService(services_[i].first, services_[i].second);
    // A name another uid took meanwhile stays theirs; keep serving the rest.
    if (status == PERMISSION_DENIED) status = OK;
  }
  if (status == OK) {
    // Every name must have gone over the one connection watched from now on.
    manager_ = ConnectionPool::instance().kept(serviceManagerPath());
    if (manager_ != first) manager_.reset();
  }
  if (status != OK || !manager_) {
    ConnectionPool::instance().drop(serviceManagerPath());
    manager_.reset();
    backoff_ = std::min(backoff_ * 2, kLongestRetry);
    retryAt_ = Clock::now() + backoff_;
    return status == OK ? DEAD_OBJECT : status;
  }
  watch(manager_->fd(), EPOLLIN | EPOLLRDHUP, true);
  reregister_ = false;
  return OK;
}

int RuntimeLoop::waitTimeout() const {
  if (!reregister_) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt_ - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()) + 1);
}

ServiceRuntime::ServiceRuntime() : loop_(std::make_unique<RuntimeLoop>()) {}
ServiceRuntime::~ServiceRuntime() = default;

status_t ServiceRuntime::start(const Options& options) { return loop_->start(options); }

void ServiceRuntime::setContextObject(const sp<LocalBinder>& object) {
  ObjectTable::instance().setContextObject(object);
}

status_t ServiceRuntime::addService(const String16& name, const sp<LocalBinder>& service) {
  return loop_->addService(name, service);
}

void ServiceRuntime::setConnectionClosedHandler(std::function<void(uint64_t)> handler) {
  loop_->connectionClosed = std::move(handler);
}

status_t ServiceRuntime::run() { return loop_->run(); }

void ServiceRuntime::requestStop() { loop_->requestStop(); }

}  // namespace vornix
