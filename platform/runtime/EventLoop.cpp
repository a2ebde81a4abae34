#include "EventLoop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "Deadline.h"
#include "Frame.h"
#include "ProcessSetup.h"
#include "Socket.h"

namespace vornix {

status_t EventLoop::open(int listenFd, const Limits& limits) {
  if (epoll_) return INVALID_OPERATION;
  listener_ = listenFd;
  limits_ = limits;
  asking_ = EarlyAsking(limits.pollWindow);
  limits_.reserved = std::min(limits_.reserved, limits_.total);
  blockStopSignals();
  const sigset_t signals = stopSignals();
  signals_ = aboveStandard(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
  wake_ = aboveStandard(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  answered_ = aboveStandard(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  spare_ = aboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd epoll = aboveStandard(::epoll_create1(EPOLL_CLOEXEC));
  if (!signals_ || !wake_ || !answered_ || !epoll) return NO_MEMORY;
  epoll_ = std::move(epoll);
  for (int fd : {listener_, signals_.get(), wake_.get(), answered_.get()}) {
    if (fd < 0) continue;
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
  for (bool busy = false;;) {
    // With turns waiting the loop does not sleep, nor ask for events at length.
    const int ready = wait(owner, busy && uidLine_.empty(), events, 64);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return UNKNOWN_ERROR;
    }
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == signals_.get() || fd == wake_.get()) return OK;
      if (fd == answered_.get()) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(answered_.get(), &count, sizeof count);
      } else if (fd == listener_) {
        acceptClients();
      } else if (auto client = clients_.find(fd); client != clients_.end()) {
        if ((events[i].events & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) &&
            !client->second.connection->hasWork() && client->second.connection->peerGone()) {
          // Nothing is left to answer: closing costs no turn, and frees the
          // descriptor for the clients accepted next.
          close(owner, fd);
        } else {
          queueTurn(client->second, events[i].events);
        }
      } else {
        owner.watchedReady(fd);
      }
    }
    deliverAnswers(owner);
    const bool served = takeTurns(owner);
    busy = ready > 0 || served;
    for (int fd : unwatchable_) close(owner, fd);
    unwatchable_.clear();
    runDue(owner, Clock::now());
  }
}

void EventLoop::queueTurn(Client& client, uint32_t events) {
  client.events |= events;
  if (client.queued) return;
  client.queued = true;
  // Waiting for its turn is no delay of the client's: its frame clock is
  // looked at again after the turn.
  if (client.deadline) {
    pending_.erase(*client.deadline);
    client.deadline.reset();
  }
  const Caller& caller = client.connection->caller();
  UidTurns& turns = turns_[caller.uid];
  turns.ready.push_back(caller.connection);
  if (!turns.inLine) {
    turns.inLine = true;
    uidLine_.push_back(caller.uid);
  }
}

bool EventLoop::takeTurns(Owner& owner) {
  // The uids in line now; one that comes in meanwhile waits for the next
  // round, after the events that have come since.
  const size_t uids = uidLine_.size();
  for (size_t i = 0; i < uids; ++i) {
    const uid_t uid = uidLine_.front();
    uidLine_.pop_front();
    const bool counted = bounded(uid);
    const Clock::time_point began = counted ? Clock::now() : Clock::time_point{};
    if (counted) {
      UidTurns& turns = turns_.at(uid);
      if (began - turns.windowStart >= kBusyWindow) {
        turns.windowStart = began;
        turns.busy = Clock::duration{};
      }
    }
    std::deque<uint64_t>& line = turns_.at(uid).ready;
    while (!line.empty()) {
      const uint64_t id = line.front();
      line.pop_front();
      const auto found = byConnection_.find(id);
      if (found == byConnection_.end()) continue;  // gone while it waited
      Client& client = clients_.at(found->second);
      client.queued = false;
      // Serving may add uids to turns_ (line is not used after it).
      serve(owner, found->second, std::exchange(client.events, 0u));
      break;
    }
    UidTurns& turns = turns_.at(uid);
    if (counted) turns.busy += Clock::now() - began;
    if (counted && turns.busy >= limits_.busyPerUid) {
      park(uid, turns);
    } else if (!turns.ready.empty()) {
      uidLine_.push_back(uid);
    } else if (shares_.count(uid) == 0) {
      turns_.erase(uid);
    } else {
      turns.inLine = false;
    }
  }
  return uids > 0;
}

void EventLoop::runDue(Owner& owner, Clock::time_point now) {
  // The owner's due time tells when its work falls due; the recheck finds
  // work a dispatch added since it was last asked.
  if ((ownerDue_ && *ownerDue_ <= now) || now - ownerAsked_ >= kDueRecheck) {
    askOwner(owner, now);
  }
  closeExpired(owner, now);
  unpark(now);
  returnMemory(now);
}

bool EventLoop::bounded(uid_t uid) const {
  return limits_.busyPerUid.count() > 0 && uid != 0 && uid != limits_.trustedUid;
}

bool EventLoop::parked(uid_t uid) const {
  if (parked_.empty()) return false;
  const auto turns = turns_.find(uid);
  return turns != turns_.end() && turns->second.parked;
}

void EventLoop::park(uid_t uid, UidTurns& turns) {
  turns.parked = true;
  // Kept out of uidLine_ while parked: events that come add to its line only.
  turns.inLine = true;
  parked_.insert({turns.windowStart + kBusyWindow, uid});
  updateUid(uid);
}

void EventLoop::unpark(Clock::time_point now) {
  while (!parked_.empty() && parked_.begin()->first <= now) {
    const uid_t uid = parked_.begin()->second;
    parked_.erase(parked_.begin());
    const auto found = turns_.find(uid);
    if (found == turns_.end()) continue;
    UidTurns& turns = found->second;
    turns.parked = false;
    turns.busy = Clock::duration{};
    turns.windowStart = now;
    if (!turns.ready.empty()) {
      uidLine_.push_back(uid);
    } else if (shares_.count(uid) == 0) {
      turns_.erase(found);
      continue;
    } else {
      turns.inLine = false;
    }
    updateUid(uid);
  }
}

void EventLoop::updateUid(uid_t uid) {
  for (auto& [fd, client] : clients_) {
    if (client.connection->caller().uid == uid && !update(fd, client)) unwatchable_.push_back(fd);
  }
}

void EventLoop::askOwner(Owner& owner, Clock::time_point now) {
  ownerDue_ = owner.idle();
  ownerAsked_ = now;
}

int EventLoop::wait(Owner& owner, bool busy, epoll_event* events, int capacity) {
  int ready = 0;
  if (busy &&
      asking_.ask([&] { return (ready = ::epoll_wait(epoll_.get(), events, capacity, 0)) != 0; })) {
    return ready;
  }
  return ::epoll_wait(epoll_.get(), events, capacity, timeout(owner));
}

void EventLoop::returnMemory(Clock::time_point now) {
  // What connections that went held is free but may still be the process's:
  // give it back, at most once a second.
  if (!closedSinceTrim_) return;
  if (now - lastTrim_ < kTrimInterval) return;
  ::malloc_trim(0);
  lastTrim_ = now;
  closedSinceTrim_ = false;
}

HostConnection::Dispatch EventLoop::dispatchTo(Owner& owner) {
  return [&owner](const Transaction& call, Parcel* reply, const Caller& caller) {
    return owner.dispatch(call, reply, caller);
  };
}

void EventLoop::post(uint64_t connection, status_t status, Parcel reply) {
  {
    std::lock_guard<std::mutex> lock(answersMutex_);
    answers_.push_back(Answer{connection, status, std::move(reply)});
  }
  uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(answered_.get(), &one, sizeof(one));
}

void EventLoop::deliverAnswers(Owner& owner) {
  std::vector<Answer> answers;
  {
    std::lock_guard<std::mutex> lock(answersMutex_);
    answers.swap(answers_);
  }
  for (Answer& answer : answers) {
    const auto found = byConnection_.find(answer.connection);
    if (found == byConnection_.end()) continue;  // the client has gone
    const int fd = found->second;
    Client& client = clients_.at(fd);
    const uid_t uid = client.connection->caller().uid;
    // The frames behind the answer wait for the connection's turn.
    if (!client.connection->finish(answer.status, std::move(answer.reply))) {
      close(owner, fd);
    } else if (!update(fd, client)) {
      unwatchable_.push_back(fd);
    }
    resume(uid);
  }
}

void EventLoop::requestStop() {
  uint64_t one = 1;
  // Only a write: safe from a signal handler.
  [[maybe_unused]] ssize_t written = ::write(wake_.get(), &one, sizeof(one));
}

bool EventLoop::admits(uid_t uid) const {
  if (clients_.size() >= limits_.total) return false;
  if (uid == 0 || uid == limits_.trustedUid) return true;
  const auto share = shares_.find(uid);
  const size_t held = share == shares_.end() ? 0 : share->second->connections;
  return held < limits_.perUid && untrusted_ < limits_.total - limits_.reserved;
}

void EventLoop::refuse(int fd) {
  // The client learns why before the connection closes: its first call is
  // answered with this status, never with an empty answer.
  static const std::vector<uint8_t> refusal = [] {
    std::vector<uint8_t> frame;
    appendReply(TOO_MANY_CONNECTIONS, Parcel(), &frame);
    return frame;
  }();
  [[maybe_unused]] ssize_t sent =
      ::send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void EventLoop::acceptClients() {
  // A bounded batch, so that a storm of connections does not keep the
  // clients already here waiting; the listener stays ready for the rest.
  for (int taken = 0; taken < kAcceptBatch; ++taken) {
    UniqueFd client =
        aboveStandard(::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if ((errno == EMFILE || errno == ENFILE) && spare_) {
        // Take the client with the spare descriptor and refuse it, rather than
        // leave it pending and the loop spinning on it.
        spare_.reset();
        UniqueFd refused = aboveStandard(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        const bool tookOne = static_cast<bool>(refused);
        if (tookOne) refuse(refused.get());
        refused.reset();
        spare_ = aboveStandard(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // accept reports EMFILE before it looks at the backlog: once nothing
        // was pending, go back to the loop (which serves the clients we have)
        // instead of spinning here for ever.
        if (tookOne) continue;
        return;
      }
      return;
    }
    Caller caller;
    if (peerCredentials(client.get(), &caller.uid, &caller.pid) != OK) continue;
    admit(std::move(client), caller);
  }
}

void EventLoop::adopt(UniqueFd socket, uid_t uid, pid_t pid) {
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  admit(std::move(socket), Caller{uid, pid, 0});
}

void EventLoop::admit(UniqueFd client, Caller caller) {
  if (!admits(caller.uid)) {
    refuse(client.get());
    return;
  }
  const int fd = client.get();
  const uint32_t events = EPOLLIN | EPOLLRDHUP;
  // A client the loop cannot watch would wait for ever: refuse it instead.
  if (control(EPOLL_CTL_ADD, fd, events) != OK) return;
  caller.connection = nextConnection_++;
  std::unique_ptr<UidShare>& share = shares_[caller.uid];
  if (!share) share = std::make_unique<UidShare>();
  if (caller.uid != 0 && caller.uid != limits_.trustedUid) ++untrusted_;
  Client& entry = clients_[fd];
  entry.connection = std::make_unique<HostConnection>(std::move(client), caller, share.get());
  entry.connection->watched = events;
  byConnection_[caller.connection] = fd;
  // A client mostly sends its call right after connecting: answer it in
  // this round rather than after another wait for readiness.
  queueTurn(entry, EPOLLIN);
}

void EventLoop::serve(Owner& owner, int fd, uint32_t events) {
  Client& entry = clients_.at(fd);
  HostConnection& client = *entry.connection;
  const HostConnection::Dispatch answer = dispatchTo(owner);
  const bool readable = (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) != 0;
  client.beginTurn();
  bool open = true;
  // Without events the turn is for frames already in: onWritable answers them.
  if ((events & EPOLLOUT) || !readable) open = client.onWritable(answer);
  // Read before acting on a hang-up, since a client may send its last call
  // and close; but not past the client's share: a peer gone both ways can
  // take no answer, and what it left queued must not fill the host.
  if (open && (events & (EPOLLHUP | EPOLLERR)) && !client.wantsRead()) open = false;
  if (open && readable) open = client.onReadable(answer);
  if (open && (events & EPOLLERR)) open = false;
  const uid_t uid = client.caller().uid;
  if (!open) {
    close(owner, fd);
  } else if (!update(fd, entry)) {
    unwatchable_.push_back(fd);
  }
  resume(uid);
}

bool EventLoop::update(int fd, Client& client) {
  HostConnection& connection = *client.connection;
  connection.claim();
  if (connection.hasWork()) queueTurn(client, 0);
  const std::optional<Clock::time_point> since = connection.pendingSince();
  const std::optional<std::pair<Clock::time_point, int>> deadline =
      since && !client.queued ? std::optional(std::pair(*since + limits_.frameTimeout, fd))
                              : std::nullopt;
  if (deadline != client.deadline) {
    if (client.deadline) pending_.erase(*client.deadline);
    if (deadline) pending_.insert(*deadline);
    client.deadline = deadline;
  }
  if (connection.heldByShare()) {
    shares_.at(connection.caller().uid)->starved = true;
  }
  // A parked uid's connection is told of once at most, when it hangs up
  // (which epoll reports whatever is asked for), and read at its next turn.
  const uint32_t wanted = parked(connection.caller().uid)
                              ? static_cast<uint32_t>(EPOLLONESHOT)
                              : (connection.wantsRead() ? EPOLLIN | EPOLLRDHUP : 0u) |
                                    (connection.wantsWrite() ? EPOLLOUT : 0u);
  // Most calls leave the events as they were: no system call then.
  if (wanted == connection.watched) return true;
  if (control(EPOLL_CTL_MOD, fd, wanted) != OK) return false;
  connection.watched = wanted;
  return true;
}

void EventLoop::resume(uid_t uid) {
  const auto share = shares_.find(uid);
  if (share == shares_.end() || !share->second->starved) return;
  if (share->second->input >= HostConnection::kInputPerUid ||
      share->second->output >= HostConnection::kOutputPerUid) {
    return;
  }
  share->second->starved = false;
  updateUid(uid);
}

void EventLoop::close(Owner& owner, int fd) {
  auto found = clients_.find(fd);
  if (found == clients_.end()) return;
  const uint64_t connection = found->second.connection->caller().connection;
  const uid_t uid = found->second.connection->caller().uid;
  if (found->second.deadline) pending_.erase(*found->second.deadline);
  unwatch(fd);
  clients_.erase(found);
  byConnection_.erase(connection);
  closedSinceTrim_ = true;
  if (uid != 0 && uid != limits_.trustedUid) --untrusted_;
  auto share = shares_.find(uid);
  if (share->second->connections == 0) {
    shares_.erase(share);
    // A uid in line is let go when its turn comes.
    if (auto turns = turns_.find(uid); turns != turns_.end() && !turns->second.inLine) {
      turns_.erase(turns);
    }
  } else {
    resume(uid);
  }
  owner.connectionClosed(connection);
}

void EventLoop::closeExpired(Owner& owner, Clock::time_point now) {
  while (!pending_.empty() && pending_.begin()->first <= now) {
    const int fd = pending_.begin()->second;
    pending_.erase(pending_.begin());
    if (auto found = clients_.find(fd); found != clients_.end()) found->second.deadline.reset();
    close(owner, fd);
  }
}

int EventLoop::timeout(Owner& owner) {
  if (!uidLine_.empty()) return 0;
  const Clock::time_point now = Clock::now();
  // Before sleeping: what the round's dispatches added is known then.
  askOwner(owner, now);
  std::optional<Clock::time_point> due = ownerDue_;
  const auto sooner = [&](Clock::time_point at) { due = due ? std::min(*due, at) : at; };
  if (!pending_.empty()) sooner(pending_.begin()->first);
  if (!parked_.empty()) sooner(parked_.begin()->first);
  // Memory that connections which went held is handed back even when
  // nothing else wakes the loop.
  if (closedSinceTrim_) sooner(lastTrim_ + kTrimInterval);
  return due ? wakeTimeoutMs(*due, now) : -1;
}

status_t EventLoop::control(int operation, int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_.get(), operation, fd, &event) == 0) return OK;
  return errno == ENOMEM || errno == ENOSPC ? NO_MEMORY : UNKNOWN_ERROR;
}

}  // namespace vornix
