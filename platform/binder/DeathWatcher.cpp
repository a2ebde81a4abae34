#include "DeathWatcher.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vornix {
namespace {

// Holds `binder` for a call, unless it is already being destroyed.
sp<IBinder> promote(const IBinder* binder) {
  if (!binder->tryIncStrong()) return nullptr;
  sp<IBinder> held(const_cast<IBinder*>(binder));
  binder->decStrong();  // `held` keeps the reference tryIncStrong took
  return held;
}

void tell(const std::vector<std::pair<sp<IBinder>, sp<DeathRecipient>>>& notices) {
  for (const auto& [binder, recipient] : notices) recipient->onBinderDied(binder);
}

}  // namespace

DeathWatcher::DeathWatcher(ConnectionPool& pool) : pool_(pool), core_(sp<Core>::make()) {
  core_->pool = &pool;
}

DeathWatcher::~DeathWatcher() {
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (!core_->started) return;
    // The pool may outlive the watcher: its watches end here.
    while (!core_->watched.empty()) core_->stopWatchingLocked(core_->watched.begin()->first, false);
    core_->stopping = true;
  }
  core_->wake();
  // Dropping what it told, the thread let the context go: it ends by
  // itself once this returns, holding the core until then.
  if (::pthread_equal(core_->thread, ::pthread_self())) {
    ::pthread_detach(core_->thread);
    return;
  }
  ::pthread_join(core_->thread, nullptr);
}

status_t DeathWatcher::startLocked() {
  Core& core = *core_;
  if (core.started) return OK;
  UniqueFd epoll = aboveStandard(::epoll_create1(EPOLL_CLOEXEC));
  UniqueFd wake = aboveStandard(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll || !wake) return NO_MEMORY;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake.get();
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) return NO_MEMORY;
  core.epoll = std::move(epoll);
  core.wakeFd = std::move(wake);
  // The thread's own reference, taken over by threadMain.
  core.incStrong();
  if (::pthread_create(&core.thread, nullptr, &DeathWatcher::threadMain, &core) != 0) {
    core.decStrong();
    return NO_MEMORY;
  }
  core.started = true;
  return OK;
}

status_t DeathWatcher::add(const IBinder* binder, const Peer& peer,
                           const sp<DeathRecipient>& recipient) {
  if (!recipient) return BAD_VALUE;
  Core& core = *core_;
  {
    std::lock_guard<std::mutex> lock(core.mutex);
    if (status_t status = startLocked(); status != OK) return status;
    used_ = true;
    if (core.recipients.add(peer, binder, recipient) != DeathRecipients::Added::kWatchNow) {
      return OK;
    }
  }
  // Connecting may take a while; others may add or remove meanwhile.
  std::shared_ptr<Connection> connection;
  const status_t reached = pool_.watch(peer, pool_.deadline(), &connection);
  std::lock_guard<std::mutex> lock(core.mutex);
  if (!core.recipients.watched(peer) || core.watched.count(peer) != 0) {
    if (reached == OK) pool_.unwatch(peer, connection);
    return OK;
  }
  // Not reached for now (the manager timed out or is at a limit) is not
  // gone: the caller learns that watching failed instead of a false death.
  if (reached != OK && reached != DEAD_OBJECT) {
    Peer ignored;
    core.recipients.remove(binder, recipient, &ignored);
    // Others who came meanwhile counted on this watch, which will not be:
    // they hear of the peer as gone, which at least leaves nobody waiting
    // for ever.
    if (core.recipients.watched(peer)) {
      core.diedLocked(peer, &core.atOnce);
      core.wake();
    }
    return reached;
  }
  if (reached == OK) {
    epoll_event event{};
    event.events = EPOLLRDHUP;
    event.data.fd = connection->fd();
    if (::epoll_ctl(core.epoll.get(), EPOLL_CTL_ADD, connection->fd(), &event) == 0) {
      core.byFd[connection->fd()] = peer;
      core.watched[peer] = std::move(connection);
      return OK;
    }
    pool_.unwatch(peer, connection);
    Peer ignored;
    core.recipients.remove(binder, recipient, &ignored);
    return NO_MEMORY;
  }
  // Gone already: tell them all, from the thread.
  core.diedLocked(peer, &core.atOnce);
  core.wake();
  return OK;
}

status_t DeathWatcher::remove(const IBinder* binder, const sp<DeathRecipient>& recipient) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  Peer peer;
  if (!core_->recipients.remove(binder, recipient, &peer)) return NAME_NOT_FOUND;
  if (!core_->recipients.watched(peer)) core_->stopWatchingLocked(peer, false);
  return OK;
}

void DeathWatcher::forget(const IBinder* binder) {
  if (!used_) return;
  std::lock_guard<std::mutex> lock(core_->mutex);
  Peer peer;
  if (core_->recipients.forget(binder, &peer)) core_->stopWatchingLocked(peer, false);
  // A notice already taken for telling holds the binder, so none is pending.
}

void DeathWatcher::Core::diedLocked(const Peer& peer, Notices* notices) {
  for (const DeathRecipients::Notice& notice : recipients.died(peer)) {
    if (sp<IBinder> binder = promote(notice.binder)) {
      notices->emplace_back(std::move(binder), notice.recipient);
    }
  }
  stopWatchingLocked(peer, true);
}

void DeathWatcher::Core::stopWatchingLocked(const Peer& peer, bool died) {
  const auto found = watched.find(peer);
  if (found == watched.end()) return;
  ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, found->second->fd(), nullptr);
  byFd.erase(found->second->fd());
  // A dead peer leaves nothing behind: its connection and quarantine go
  // with the watch. Otherwise the connection may stay for calls. Erased
  // last, since `peer` may be the entry's own key.
  if (died) {
    pool->died(peer);
  } else {
    pool->unwatch(peer, found->second);
  }
  watched.erase(found);
}

void DeathWatcher::Core::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd.get(), &one, sizeof one);
}

void* DeathWatcher::threadMain(void* core) {
  sp<Core> held(static_cast<Core*>(core));
  held->decStrong();  // `held` keeps the reference startLocked took
  held->run();
  return nullptr;
}

void DeathWatcher::Core::run() {
  epoll_event events[16];
  for (;;) {
    const int ready = ::epoll_wait(epoll.get(), events, 16, -1);
    if (ready < 0 && errno != EINTR) return;
    Notices notices;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return;
      for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd.get()) {
          uint64_t count = 0;
          [[maybe_unused]] ssize_t got = ::read(fd, &count, sizeof count);
          continue;
        }
        const auto found = byFd.find(fd);
        if (found != byFd.end()) diedLocked(Peer(found->second), &notices);
      }
      notices.insert(notices.end(), atOnce.begin(), atOnce.end());
      atOnce.clear();
    }
    tell(notices);
    // May drop the last reference to the context, and so stop this thread.
    notices.clear();
  }
}

}  // namespace vornix
