#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/epoll.h>
#include <sys/types.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "EarlyAsking.h"
#include "HostConnection.h"
#include "Transaction.h"
#include "UniqueFd.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"
#include "vornix/Status.h"

namespace vornix {

// One epoll loop that serves clients: the connections the service manager
// hands over (adopt(), with the caller's uid and pid as the manager saw
// them) or, for the manager itself, those it accepts on its listening
// socket (their uid and pid from the socket). It answers their frames
// through HostConnection and closes them when they go or misbehave. Besides
// the clients it watches a signal descriptor for SIGTERM and SIGINT, a
// wake-up descriptor for requestStop(), and any descriptor its owner asks it
// to watch (a runtime's connections to the service manager).
//
// Fair shares: the loop counts connections per uid. A uid other than root
// and the loop's own may hold at most `perUid` connections, and those uids
// together never the last `reserved` of the `total`, which stay for root and
// the loop's uid. A client past a limit is sent a reply of status
// TOO_MANY_CONNECTIONS and closed at once; a spare descriptor lets the loop
// do that even when the process is out of descriptors. A connection that
// holds bytes of a frame it has not completed for longer than
// `frameTimeout` is closed, as is a client the loop cannot watch: nothing
// is left unserved or held for ever. Whole frames waiting for their turn or
// behind a call of their own connection are not held against it.
//
// Turns: a round takes one batch of events, then gives each uid with a
// connection ready one turn, in the order they became ready, for the
// connection of that uid that has waited longest. A turn does a bounded
// amount of work (HostConnection::kFramesPerTurn); a connection with work
// left goes to the back of its uid's line, and is served again without
// waiting for epoll. One fast connection or uid thus delays another's
// answer by a turn per uid at most. A uid other than a trusted one that
// has kept the loop busy for `busyPerUid` of the current kBusyWindow is
// parked until the window ends: no turns, its connections unread and
// unwatched but for a hang-up, so that its speed sets neither the loop's
// CPU nor what is left of the machine's. Every round also runs the work that
// has fallen due: the owner's (see Owner::idle), frame deadlines, giving
// memory back, so that no flood, which never lets the loop sleep, holds it
// back.
//
// Everything but requestStop() runs on the thread that calls run().
class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    size_t total = 4096;
    size_t perUid = 256;
    size_t reserved = 256;
    std::chrono::milliseconds frameTimeout{5000};
    // How long of each kBusyWindow turns may take for one untrusted uid;
    // zero for no bound.
    std::chrono::microseconds busyPerUid{0};
    // After a round with work the loop may ask for events without sleeping
    // for this long, yielding the CPU between tries, before it sleeps: a
    // client in a series of calls sends the next within microseconds. It
    // stops asking for a while when that does not pay (EarlyAsking). 0
    // never asks.
    std::chrono::microseconds pollWindow{0};
    // The loop's own uid, which shares root's reserve.
    uid_t trustedUid = 0;
  };

  // What the loop asks of its owner, on the loop thread.
  class Owner {
   public:
    virtual status_t dispatch(const Transaction& call, Parcel* reply, const Caller& caller) = 0;
    virtual void connectionClosed(uint64_t connection) = 0;
    // A descriptor passed to watch() became readable or hung up.
    virtual void watchedReady(int fd) = 0;
    // Does the owner's work that has fallen due, and says when more will
    // (none when nothing waits). Called in the first round after that time,
    // before the loop sleeps, and every kDueRecheck while it is busy, so that
    // work added by a dispatch is learnt of without a quiet moment.
    virtual std::optional<Clock::time_point> idle() = 0;

   protected:
    ~Owner() = default;
  };

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Sets the loop up, over the listening socket `listenFd` (not owned; -1
  // for none). Blocks the stop signals in the calling thread, so that they
  // arrive through the loop.
  status_t open(int listenFd, const Limits& limits);
  bool isOpen() const { return static_cast<bool>(epoll_); }
  // Watches `fd` (not owned) for input and hang-up until unwatch().
  status_t watch(int fd);
  void unwatch(int fd);
  // Serves `socket`, a connection the service manager made for a client of
  // `uid` and `pid`, within the same limits as an accepted one: past them it
  // is refused. Its first turn comes in the current round.
  void adopt(UniqueFd socket, uid_t uid, pid_t pid);
  // Serves until SIGTERM or SIGINT arrives or requestStop() is called;
  // returns OK then, or UNKNOWN_ERROR when waiting itself fails.
  status_t run(Owner& owner);
  // Async-signal-safe.
  void requestStop();
  // The answer of a transaction whose dispatch returned REPLY_LATER, for the
  // client of `connection` (dropped when it has gone). From any thread; the
  // loop sends it in its next round.
  void post(uint64_t connection, status_t status, Parcel reply);

  // While busy the owner is asked for its due work at least this often.
  static constexpr std::chrono::milliseconds kDueRecheck{1};
  // What a uid's time serving it is counted over.
  static constexpr std::chrono::milliseconds kBusyWindow{100};

 private:
  struct Client {
    std::unique_ptr<HostConnection> connection;
    // Its entry in pending_, when it has one (never while it waits a turn).
    std::optional<std::pair<Clock::time_point, int>> deadline;
    // In its uid's line for a turn, with the events seen since its last one.
    bool queued = false;
    uint32_t events = 0;
  };

  // A uid's connections waiting for a turn, by connection id (one that has
  // gone is skipped when its turn comes), and whether the uid is in
  // uidLine_, having its turn or parked. The time its turns took since
  // `windowStart`, and whether it is parked till the window ends (then in
  // parked_, not in uidLine_).
  struct UidTurns {
    std::deque<uint64_t> ready;
    bool inLine = false;
    Clock::duration busy{};
    Clock::time_point windowStart{};
    bool parked = false;
  };

  struct Answer {
    uint64_t connection;
    status_t status;
    Parcel reply;
  };

  static HostConnection::Dispatch dispatchTo(Owner& owner);
  // Waits for events as `limits_.pollWindow` says after a round with work
  // (`busy`), else up to the owner's timeout; epoll_wait's result.
  int wait(Owner& owner, bool busy, epoll_event* events, int capacity);
  // Connections accepted in one round at most.
  static constexpr int kAcceptBatch = 64;
  // Freed memory goes back to the system at most this often.
  static constexpr std::chrono::seconds kTrimInterval{1};

  void acceptClients();
  // Takes `client` in under the limits; `caller` without its connection id.
  void admit(UniqueFd client, Caller caller);
  void deliverAnswers(Owner& owner);
  void returnMemory(Clock::time_point now);
  // Whether a new client of `uid` may have a connection now.
  bool admits(uid_t uid) const;
  void refuse(int fd);
  // Puts `client` in its uid's line for a turn, with `events` to act on.
  void queueTurn(Client& client, uint32_t events);
  // One turn for each uid in line; whether there was any.
  bool takeTurns(Owner& owner);
  void serve(Owner& owner, int fd, uint32_t events);
  // The work that is due at `now`, once a round.
  void runDue(Owner& owner, Clock::time_point now);
  void askOwner(Owner& owner, Clock::time_point now);
  // Brings a client's events and frame deadline in line with its state;
  // false when the loop can no longer watch it.
  bool update(int fd, Client& client);
  // Clients of `uid` that stopped reading for their share may read again.
  void resume(uid_t uid);
  // Whether `uid`'s turns count against busyPerUid.
  bool bounded(uid_t uid) const;
  bool parked(uid_t uid) const;
  // Brings the events of every client of `uid` in line with its state.
  void updateUid(uid_t uid);
  // Parks `uid`, which has used its time, till its window ends.
  void park(uid_t uid, UidTurns& turns);
  // Gives turns back to the uids whose window has ended by `now`.
  void unpark(Clock::time_point now);
  void close(Owner& owner, int fd);
  void closeExpired(Owner& owner, Clock::time_point now);
  // How long the loop may sleep: not at all while turns wait.
  int timeout(Owner& owner);
  status_t control(int operation, int fd, uint32_t events);

  UniqueFd epoll_;
  int listener_ = -1;
  UniqueFd signals_;
  UniqueFd wake_;
  // Rung by post(), so that answers from other threads wake the loop.
  UniqueFd answered_;
  std::mutex answersMutex_;
  std::vector<Answer> answers_;
  // Held back so that accept can still take and refuse a client when the
  // process is out of descriptors.
  UniqueFd spare_;
  Limits limits_;
  // Whether a round with work is followed by asking for events before
  // sleeping, as asking has paid so far.
  EarlyAsking asking_{std::chrono::microseconds(0)};
  uint64_t nextConnection_ = 1;
  // By uid; an entry lives while a connection of its uid does. Declared
  // before the clients, whose connections count themselves in it to the end.
  std::unordered_map<uid_t, std::unique_ptr<UidShare>> shares_;
  std::unordered_map<int, Client> clients_;
  // Which descriptor serves each connection id, for answers posted later.
  std::unordered_map<uint64_t, int> byConnection_;
  // Connections past a trusted uid's: what the reserve is measured against.
  size_t untrusted_ = 0;
  // When each client holding part of a frame is closed, soonest first.
  std::set<std::pair<Clock::time_point, int>> pending_;
  bool closedSinceTrim_ = false;
  Clock::time_point lastTrim_{};
  // Uids waiting for a turn, in order, and each one's line.
  std::deque<uid_t> uidLine_;
  std::unordered_map<uid_t, UidTurns> turns_;
  // Parked uids, by the end of their window.
  std::set<std::pair<Clock::time_point, uid_t>> parked_;
  // When the owner's work falls due next, as it last said, and when it was
  // last asked.
  std::optional<Clock::time_point> ownerDue_;
  Clock::time_point ownerAsked_{};
  // Clients whose events could not be changed: closed at the end of the
  // round, once nothing refers to them any more.
  std::vector<int> unwatchable_;
};

}  // namespace vornix
