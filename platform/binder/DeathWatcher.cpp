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

DeathWatcher::~DeathWatcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return;
    stopping_ = true;
  }
  wake();
  ::pthread_join(thread_, nullptr);
}

status_t DeathWatcher::startLocked() {
  if (started_) return OK;
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll || !wake) return NO_MEMORY;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake.get();
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0) return NO_MEMORY;
  epoll_ = std::move(epoll);
  wake_ = std::move(wake);
  if (::pthread_create(&thread_, nullptr, &DeathWatcher::threadMain, this) != 0) return NO_MEMORY;
  started_ = true;
  return OK;
}

status_t DeathWatcher::add(const IBinder* binder, const DeathRecipients::Process& process,
                           const sp<DeathRecipient>& recipient) {
  if (!recipient) return BAD_VALUE;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_t status = startLocked(); status != OK) return status;
    used_ = true;
    if (recipients_.add(process, binder, recipient) != DeathRecipients::Added::kWatchNow) {
      return OK;
    }
  }
  // Connecting may take a while; others may add or remove meanwhile.
  std::shared_ptr<Connection> connection;
  const status_t reached =
      pool_.reach(process.endpoint, process.identity, pool_.deadline(), &connection);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recipients_.watched(process) || watched_.count(process) != 0) return OK;
  if (reached == OK) {
    epoll_event event{};
    event.events = EPOLLRDHUP;
    event.data.fd = connection->fd();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, connection->fd(), &event) == 0) {
      byFd_[connection->fd()] = process;
      watched_[process] = std::move(connection);
      return OK;
    }
    DeathRecipients::Process ignored;
    recipients_.remove(binder, recipient, &ignored);
    return NO_MEMORY;
  }
  // Gone already, or someone else at its address: tell them all, from the thread.
  diedLocked(process, &atOnce_);
  wake();
  return OK;
}

status_t DeathWatcher::remove(const IBinder* binder, const sp<DeathRecipient>& recipient) {
  std::lock_guard<std::mutex> lock(mutex_);
  DeathRecipients::Process process;
  if (!recipients_.remove(binder, recipient, &process)) return NAME_NOT_FOUND;
  if (!recipients_.watched(process)) stopWatchingLocked(process);
  return OK;
}

void DeathWatcher::forget(const IBinder* binder) {
  if (!used_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  DeathRecipients::Process process;
  if (recipients_.forget(binder, &process)) stopWatchingLocked(process);
  // A notice already taken for telling holds the binder, so none is pending.
}

void DeathWatcher::diedLocked(const DeathRecipients::Process& process, Notices* notices) {
  for (const DeathRecipients::Notice& notice : recipients_.died(process)) {
    if (sp<IBinder> binder = promote(notice.binder)) {
      notices->emplace_back(std::move(binder), notice.recipient);
    }
  }
  stopWatchingLocked(process);
}

void DeathWatcher::stopWatchingLocked(const DeathRecipients::Process& process) {
  const auto found = watched_.find(process);
  if (found == watched_.end()) return;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, found->second->fd(), nullptr);
  byFd_.erase(found->second->fd());
  watched_.erase(found);
}

void DeathWatcher::wake() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void* DeathWatcher::threadMain(void* watcher) {
  static_cast<DeathWatcher*>(watcher)->run();
  return nullptr;
}

void DeathWatcher::run() {
  epoll_event events[16];
  for (;;) {
    const int ready = ::epoll_wait(epoll_.get(), events, 16, -1);
    if (ready < 0 && errno != EINTR) return;
    Notices notices;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wake_.get()) {
          uint64_t count = 0;
          [[maybe_unused]] ssize_t got = ::read(fd, &count, sizeof count);
          continue;
        }
        const auto found = byFd_.find(fd);
        if (found != byFd_.end()) diedLocked(DeathRecipients::Process(found->second), &notices);
      }
      notices.insert(notices.end(), atOnce_.begin(), atOnce_.end());
      atOnce_.clear();
    }
    tell(notices);
  }
}

}  // namespace vornix
