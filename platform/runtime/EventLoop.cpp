#include "EventLoop.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Socket.h"

namespace vornix {

status_t EventLoop::open(int listenFd, size_t maxConnections) {
  if (epoll_) return INVALID_OPERATION;
  listener_ = listenFd;
  maxConnections_ = maxConnections;
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  signals_.reset(::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!signals_ || !wake_ || !epoll) return NO_MEMORY;
  epoll_ = std::move(epoll);
  for (int fd : {listener_, signals_.get(), wake_.get()}) {
    if (status_t status = control(EPOLL_CTL_ADD, fd, EPOLLIN); status != OK) {
      epoll_.reset();
      return status;
    }
  }
  return OK;
}

status_t EventLoop::watch(int fd) { return control(EPOLL_CTL_ADD, fd, EPOLLIN | EPOLLRDHUP); }

void EventLoop::unwatch(int fd) { ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

status_t EventLoop::run(Owner& owner) {
  if (!epoll_) return NO_INIT;
  epoll_event events[64];
  for (;;) {
    int ready = ::epoll_wait(epoll_.get(), events, 64, owner.idle());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return UNKNOWN_ERROR;
    }
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signals_.get() || fd == wake_.get()) return OK;
      if (fd == listener_) {
        acceptClients();
      } else if (clients_.count(fd) != 0) {
        serve(owner, fd, events[i].events);
      } else {
        owner.watchedReady(fd);
      }
    }
    for (int fd : unwatchable_) close(owner, fd);
    unwatchable_.clear();
  }
}

void EventLoop::requestStop() {
  uint64_t one = 1;
  // Only a write: safe from a signal handler.
  [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof(one));
}

void EventLoop::acceptClients() {
  for (;;) {
    UniqueFd client(::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && spare_) {
        // Take the client with the spare descriptor and refuse it, rather than
        // leave it pending and the loop spinning on it.
        spare_.reset();
        UniqueFd refused(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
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
    const int fd = client.get();
    const uint32_t events = EPOLLIN | EPOLLRDHUP;
    // A client the loop cannot watch would wait for ever: refuse it instead.
    if (control(EPOLL_CTL_ADD, fd, events) != OK) continue;
    caller.connection = nextConnection_++;
    auto& connection = clients_[fd];
    connection = std::make_unique<HostConnection>(std::move(client), caller);
    connection->watched = events;
  }
}

void EventLoop::serve(Owner& owner, int fd, uint32_t events) {
  HostConnection& client = *clients_.at(fd);
  auto answer = [&owner](const ObjectId& target, uint32_t code, uint32_t flags, Parcel& data,
                         Parcel* reply, const Caller& caller) {
    return owner.dispatch(target, code, flags, data, reply, caller);
  };
  bool open = true;
  if (events & EPOLLOUT) open = client.onWritable(answer);
  // Read before acting on a hang-up: a client may send its last call and close.
  if (open && (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))) open = client.onReadable(answer);
  if (open && (events & EPOLLERR)) open = false;
  if (!open) {
    close(owner, fd);
    return;
  }
  const uint32_t wanted =
      (client.wantsRead() ? EPOLLIN | EPOLLRDHUP : 0u) | (client.wantsWrite() ? EPOLLOUT : 0u);
  // Most calls leave the events as they were: no system call then.
  if (wanted == client.watched) return;
  if (control(EPOLL_CTL_MOD, fd, wanted) != OK) {
    unwatchable_.push_back(fd);
    return;
  }
  client.watched = wanted;
}

void EventLoop::close(Owner& owner, int fd) {
  auto found = clients_.find(fd);
  if (found == clients_.end()) return;
  const uint64_t connection = found->second->caller().connection;
  unwatch(fd);
  clients_.erase(found);
  owner.connectionClosed(connection);
}

status_t EventLoop::control(int operation, int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_.get(), operation, fd, &event) == 0) return OK;
  return errno == ENOMEM || errno == ENOSPC ? NO_MEMORY : UNKNOWN_ERROR;
}

}  // namespace vornix
