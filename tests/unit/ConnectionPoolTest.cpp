#include "ConnectionPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "DeathWatcher.h"
#include "Frame.h"
#include "Socket.h"
#include "TestReference.h"

namespace vornix {
namespace {

using std::chrono::milliseconds;

// Bounds every wait of these tests so that a broken pool fails instead of
// hanging; nothing is asserted about how long anything took.
constexpr milliseconds kHangGuard{20000};

// How the fake connector answers one connect to a peer.
enum class Answer {
  kServe,    // connects; every request is answered OK
  kBusy,     // connects; every request is answered TIMED_OUT by the object
  kSilent,   // connects; requests are read and never answered
  kVanish,   // connects; the peer reads one request and goes away unanswered
  kRefuse,   // DEAD_OBJECT: nobody speaks for the peer
  kTimeOut,  // TIMED_OUT: the connection was not made in time
  kBlock,    // waits until release(), then serves
  kHold,     // connects; each request is answered OK once release() was called
};

// Hands out one end of a socket pair per connect and serves the other end
// with a responder thread, as each peer's script says.
class ScriptedConnector final : public Connector {
 public:
  ~ScriptedConnector() { stop(); }

  // The answers to the peer's connects in order; the last one repeats.
  void script(const Peer& peer, std::vector<Answer> answers) { scripts_[peer] = answers; }

  status_t connect(const Peer& peer, Deadline, UniqueFd* socket) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::vector<Answer>& answers = scripts_.at(peer);
    const size_t made = connects_[peer]++;
    const Answer answer = answers[std::min(made, answers.size() - 1)];
    if (answer == Answer::kRefuse) return DEAD_OBJECT;
    if (answer == Answer::kTimeOut) return TIMED_OUT;
    if (answer == Answer::kBlock) {
      blocked_ = true;
      changed_.notify_all();
      const bool released = changed_.wait_for(lock, kHangGuard, [this] { return released_; });
      blockEnded_ = true;
      if (!released) return TIMED_OUT;
    }
    UniqueFd served;
    if (status_t status = socketPair(socket, &served); status != OK) return status;
    setSocketTimeout(served.get(), kHangGuard);
    Served& peerEnd = served_.emplace_back();
    peerEnd.end = std::move(served);
    peerEnd.answer = answer;
    peerEnd.thread = std::thread([this, &peerEnd] {
      respond(peerEnd);
      std::lock_guard<std::mutex> ended(mutex_);
      peerEnd.ended = true;
      changed_.notify_all();
    });
    return OK;
  }

  // Waits until the client end of the `index`th connection made was closed.
  bool awaitClosed(size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return served_.at(index).ended; });
  }
  bool closed(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_.at(index).ended;
  }
  size_t made() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_.size();
  }
  // Waits until a kHold connection holds a request.
  bool awaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [this] { return held_; });
  }

  // The peer end of the `index`th connection made goes away while idle.
  void hangUp(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    ::shutdown(served_.at(index).end.get(), SHUT_RDWR);
  }
  // Waits until a kBlock connect has started waiting.
  bool awaitBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [this] { return blocked_; });
  }
  bool blockEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blockEnded_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  size_t connects(const Peer& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    return connects_[peer];
  }
  // Waits for every responder, which ends when its client end is closed:
  // call once the pool is gone. The requests each connection received.
  std::vector<size_t> stop() {
    std::vector<size_t> requests;
    for (Served& served : served_) {
      if (served.thread.joinable()) served.thread.join();
      requests.push_back(served.requests);
    }
    return requests;
  }

 private:
  struct Served {
    UniqueFd end;
    Answer answer = Answer::kServe;
    std::atomic<size_t> requests{0};
    std::thread thread;
    bool ended = false;  // with mutex_
  };

  void respond(Served& served) {
    const int fd = served.end.get();
    for (;;) {
      uint8_t header[kFrameHeaderSize];
      size_t payload = 0;
      if (receiveAll(fd, header, sizeof header) != OK ||
          payloadSize(header, &payload) != DecodeResult::kComplete) {
        return;
      }
      std::vector<uint8_t> rest(payload);
      if (payload != 0 && receiveAll(fd, rest.data(), payload) != OK) return;
      ++served.requests;
      if (served.answer == Answer::kSilent) continue;
      if (served.answer == Answer::kHold) {
        std::unique_lock<std::mutex> lock(mutex_);
        held_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, kHangGuard, [this] { return released_; })) return;
      }
      if (served.answer == Answer::kVanish) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      std::vector<uint8_t> reply;
      const status_t answered = served.answer == Answer::kBusy ? TIMED_OUT : OK;
      if (appendReply(answered, Parcel(), &reply) != OK ||
          sendAll(fd, reply.data(), reply.size()) != OK) {
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Peer, std::vector<Answer>> scripts_;
  std::map<Peer, size_t> connects_;
  // Stable addresses: each responder holds its own.
  std::deque<Served> served_;
  bool blocked_ = false;
  bool held_ = false;
  bool released_ = false;
  bool blockEnded_ = false;
};

status_t callOnce(ConnectionPool& pool, const Peer& peer, milliseconds within) {
  const Parcel data;
  Parcel reply;
  return pool.call(peer, Transaction{testIdentity(1), 1, 0, data}, &reply, Deadline::after(within));
}

// Two calls to a peer with something happening between them: what each
// returns, how often the pool connected and which connection each request
// reached.
TEST(ConnectionPoolTest, KeepsReplacesAndQuarantinesConnections) {
  enum class Between { kNothing, kHangUp, kDrop, kOutwaitQuarantine, kCallAnotherPeer };
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    Between between;
    milliseconds callTimeout;  // also how long a peer that timed out stays quarantined
    milliseconds firstWithin;  // the first call's deadline
    status_t first;
    status_t second;
    size_t connects;               // to the first peer
    std::vector<size_t> requests;  // per connection made, in order
  };
  const milliseconds kLong{60000};
  const milliseconds kShort{50};
  const std::vector<Case> cases = {
      {"a call reuses the kept connection",
       {Answer::kServe},
       Between::kNothing,
       kLong,
       kHangGuard,
       OK,
       OK,
       1,
       {2}},
      {"a kept connection whose peer went away while idle is replaced and the call made again",
       {Answer::kServe},
       Between::kHangUp,
       kLong,
       kHangGuard,
       OK,
       OK,
       2,
       {1, 1}},
      {"a call whose request reached a peer that went away is not made again",
       {Answer::kVanish, Answer::kServe},
       Between::kNothing,
       kLong,
       kHangGuard,
       DEAD_OBJECT,
       OK,
       2,
       {1, 1}},
      {"drop forgets the connection",
       {Answer::kServe},
       Between::kDrop,
       kLong,
       kHangGuard,
       OK,
       OK,
       2,
       {1, 1}},
      {"a connect that times out quarantines the peer",
       {Answer::kTimeOut, Answer::kServe},
       Between::kNothing,
       kLong,
       kHangGuard,
       TIMED_OUT,
       TIMED_OUT,
       1,
       {}},
      {"a peer whose connect timed out is tried again once the call timeout has passed",
       {Answer::kTimeOut, Answer::kServe},
       Between::kOutwaitQuarantine,
       kShort,
       kHangGuard,
       TIMED_OUT,
       OK,
       2,
       {1}},
      {"a call that times out quarantines the peer",
       {Answer::kSilent, Answer::kServe},
       Between::kNothing,
       kLong,
       milliseconds(200),
       TIMED_OUT,
       TIMED_OUT,
       1,
       {1}},
      {"a peer whose call timed out is tried again on a new connection afterwards",
       {Answer::kSilent, Answer::kServe},
       Between::kOutwaitQuarantine,
       kShort,
       milliseconds(200),
       TIMED_OUT,
       OK,
       2,
       {1, 1}},
      {"an object that answers TIMED_OUT keeps its connection and quarantines nothing",
       {Answer::kBusy},
       Between::kNothing,
       kLong,
       kHangGuard,
       TIMED_OUT,
       TIMED_OUT,
       1,
       {2}},
      {"a refused connect quarantines nothing",
       {Answer::kRefuse, Answer::kServe},
       Between::kNothing,
       kLong,
       kHangGuard,
       DEAD_OBJECT,
       OK,
       2,
       {1}},
      {"a quarantine holds back only its own peer",
       {Answer::kTimeOut},
       Between::kCallAnotherPeer,
       kLong,
       kHangGuard,
       TIMED_OUT,
       OK,
       1,
       {1}},
  };
  const Peer peer = testPeer(1);
  const Peer other = testPeer(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector connector;
    connector.script(peer, c.answers);
    connector.script(other, {Answer::kServe});
    auto pool = std::make_unique<ConnectionPool>(connector);
    pool->setCallTimeout(c.callTimeout);

    EXPECT_EQ(callOnce(*pool, peer, c.firstWithin), c.first);
    switch (c.between) {
      case Between::kNothing: break;
      case Between::kHangUp: connector.hangUp(0); break;
      case Between::kDrop: pool->drop(peer); break;
      // Sleeping makes at least that much time pass, however loaded the machine.
      case Between::kOutwaitQuarantine: std::this_thread::sleep_for(c.callTimeout * 2); break;
      case Between::kCallAnotherPeer: break;
    }
    const Peer& second = c.between == Between::kCallAnotherPeer ? other : peer;
    EXPECT_EQ(callOnce(*pool, second, kHangGuard), c.second);
    EXPECT_EQ(connector.connects(peer), c.connects);
    pool.reset();
    EXPECT_EQ(connector.stop(), c.requests);
  }
}

// A peer that is slow to connect holds up only the calls to it: a call to
// another peer, made meanwhile from another thread, finishes while the
// first connect still waits.
TEST(ConnectionPoolTest, ASlowConnectHoldsUpOnlyItsPeer) {
  ScriptedConnector connector;
  const Peer slow = testPeer(1);
  const Peer healthy = testPeer(2);
  connector.script(slow, {Answer::kBlock});
  connector.script(healthy, {Answer::kServe});
  auto pool = std::make_unique<ConnectionPool>(connector);

  std::future<status_t> held =
      std::async(std::launch::async, [&] { return callOnce(*pool, slow, kHangGuard * 2); });
  ASSERT_TRUE(connector.awaitBlocked());
  EXPECT_EQ(callOnce(*pool, healthy, kHangGuard), OK);
  EXPECT_FALSE(connector.blockEnded()) << "the healthy call waited for the slow connect";
  connector.release();
  EXPECT_EQ(held.get(), OK);
  pool.reset();
  EXPECT_EQ(connector.stop(), (std::vector<size_t>{1, 1}));
}

// The pool's bound: steps on a pool of `max` connections for calls, then how
// many it keeps, which connections were closed and how often it connected
// to peer 1.
TEST(ConnectionPoolTest, HoldsABoundedNumberOfConnections) {
  enum class Do {
    kCall,      // a call, answered at once
    kCallEach,  // a call to each of peers 1 to `peer` in turn
    kHold,      // a call left waiting in its peer from another thread
    kRelease,   // the waiting call is answered
    kTimeOut,   // a call with a short deadline
    kWatch,
    kUnwatch,
    kDie,     // the watcher finds the peer gone
    kHangUp,  // the peer end of a connection goes away
  };
  struct Step {
    Do what;
    uint8_t peer;  // 0 for the manager; for kHangUp the connection's index
    status_t expect = OK;
  };
  struct Case {
    const char* name;
    size_t max;
    std::vector<Answer> first;  // peer 1's answers; the others serve
    std::vector<Step> steps;
    size_t kept;
    std::vector<size_t> closed;  // indices in the order the connections were made
    size_t connects;
  };
  const std::vector<Case> cases = {
      {"the bound holds with many peers",
       3,
       {Answer::kServe},
       {{Do::kCallEach, 10}},
       3,
       {0, 1, 2, 3, 4, 5, 6},
       1},
      {"the least recently used idle connection goes first",
       2,
       {Answer::kServe},
       {{Do::kCall, 1}, {Do::kCall, 2}, {Do::kCall, 1}, {Do::kCall, 3}},
       2,
       {1},
       1},
      {"an evicted peer connects again on its next call",
       1,
       {Answer::kServe},
       {{Do::kCall, 1}, {Do::kCall, 2}, {Do::kCall, 1}},
       1,
       {0, 1},
       2},
      {"a busy connection is never closed under a call: the call past the bound fails",
       1,
       {Answer::kHold},
       {{Do::kHold, 1}, {Do::kCall, 2, TOO_MANY_CONNECTIONS}, {Do::kRelease, 1}, {Do::kCall, 2}},
       1,
       {0},
       1},
      {"the manager's connection is neither closed to make room nor counted",
       1,
       {Answer::kServe},
       {{Do::kCall, 0}, {Do::kCall, 1}, {Do::kCall, 2}},
       2,
       {1},
       1},
      {"a watched connection is never closed to make room nor counted against calls",
       1,
       {Answer::kServe},
       {{Do::kWatch, 1}, {Do::kCall, 2}, {Do::kCall, 3}, {Do::kCall, 1}},
       2,
       {1},
       1},
      {"watches past the bound fail until one ends, whose connection stays for calls",
       1,
       {Answer::kServe},
       {{Do::kWatch, 1},
        {Do::kWatch, 2, TOO_MANY_CONNECTIONS},
        {Do::kUnwatch, 1},
        {Do::kWatch, 2},
        {Do::kCall, 1}},
       2,
       {},
       1},
      {"a connection whose watch ends is closed when calls have no room",
       1,
       {Answer::kServe},
       {{Do::kWatch, 1}, {Do::kCall, 2}, {Do::kUnwatch, 1}},
       1,
       {0},
       1},
      {"a dead peer's connection goes with its watch",
       2,
       {Answer::kServe},
       {{Do::kCall, 1}, {Do::kWatch, 1}, {Do::kDie, 1}},
       0,
       {0},
       1},
      {"a dead peer's quarantine goes with its watch",
       2,
       {Answer::kSilent, Answer::kServe},
       {{Do::kWatch, 1},
        {Do::kTimeOut, 1, TIMED_OUT},
        {Do::kCall, 1, TIMED_OUT},
        {Do::kDie, 1},
        {Do::kCall, 1}},
       1,
       {0},
       2},
      {"a death a watch finds also closes the idle connections hung up",
       3,
       {Answer::kServe},
       {{Do::kCall, 1},
        {Do::kCall, 2},
        {Do::kCall, 3},
        {Do::kHangUp, 1},
        {Do::kWatch, 3},
        {Do::kDie, 3}},
       1,
       {1, 2},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConnector connector;
    connector.script(Peer::manager(), {Answer::kServe});
    connector.script(testPeer(1), c.first);
    for (uint8_t other = 2; other <= 10; ++other)
      connector.script(testPeer(other), {Answer::kServe});
    auto pool = std::make_unique<ConnectionPool>(connector, c.max);
    pool->setCallTimeout(milliseconds(60000));
    std::map<uint8_t, std::shared_ptr<Connection>> watches;
    std::future<status_t> held;
    for (const Step& step : c.steps) {
      const Peer peer = step.peer == 0 ? Peer::manager() : testPeer(step.peer);
      switch (step.what) {
        case Do::kCall: EXPECT_EQ(callOnce(*pool, peer, kHangGuard), step.expect); break;
        case Do::kCallEach:
          for (uint8_t each = 1; each <= step.peer; ++each) {
            EXPECT_EQ(callOnce(*pool, testPeer(each), kHangGuard), step.expect);
          }
          break;
        case Do::kHold:
          held = std::async(std::launch::async,
                            [&pool, peer] { return callOnce(*pool, peer, kHangGuard); });
          ASSERT_TRUE(connector.awaitHeld());
          break;
        case Do::kRelease:
          connector.release();
          EXPECT_EQ(held.get(), step.expect);
          break;
        case Do::kTimeOut: EXPECT_EQ(callOnce(*pool, peer, milliseconds(200)), step.expect); break;
        case Do::kWatch:
          EXPECT_EQ(pool->watch(peer, Deadline::after(kHangGuard), &watches[step.peer]),
                    step.expect);
          if (step.expect != OK) watches.erase(step.peer);
          break;
        case Do::kUnwatch:
          pool->unwatch(peer, watches[step.peer]);
          watches.erase(step.peer);
          break;
        case Do::kDie:
          pool->died(peer);
          watches.erase(step.peer);
          break;
        case Do::kHangUp: connector.hangUp(step.peer); break;
      }
    }
    EXPECT_EQ(pool->kept(), c.kept);
    for (size_t index : c.closed) EXPECT_TRUE(connector.awaitClosed(index)) << index;
    for (size_t index = 0; index < connector.made(); ++index) {
      if (std::find(c.closed.begin(), c.closed.end(), index) == c.closed.end()) {
        EXPECT_FALSE(connector.closed(index)) << index;
      }
    }
    EXPECT_EQ(connector.connects(testPeer(1)), c.connects);
    watches.clear();
    pool.reset();
    connector.stop();
  }
}

// A peer of many that timed out, each quarantined: the quarantine keeps the
// latest kMaxQuarantined, and the first leaves it early.
TEST(ConnectionPoolTest, BoundsTheQuarantine) {
  const auto nth = [](size_t n) {
    Peer peer;
    peer.id[0] = 1;
    peer.id[1] = static_cast<uint8_t>(n >> 8);
    peer.id[2] = static_cast<uint8_t>(n);
    return peer;
  };
  constexpr size_t kPeers = ConnectionPool::kMaxQuarantined + 1;
  ScriptedConnector connector;
  for (size_t n = 0; n < kPeers; ++n) connector.script(nth(n), {Answer::kTimeOut, Answer::kServe});
  auto pool = std::make_unique<ConnectionPool>(connector);
  pool->setCallTimeout(milliseconds(60000));
  for (size_t n = 0; n < kPeers; ++n) ASSERT_EQ(callOnce(*pool, nth(n), kHangGuard), TIMED_OUT);
  EXPECT_EQ(callOnce(*pool, nth(0), kHangGuard), OK);
  EXPECT_EQ(callOnce(*pool, nth(1), kHangGuard), TIMED_OUT);
  EXPECT_EQ(connector.connects(nth(1)), 1u);
  pool.reset();
  connector.stop();
}

// Death watching through the bounded pool: a watched peer that hangs up is
// told of, and leaves nothing in the pool; a watch past the bound fails
// instead of holding another connection.
TEST(ConnectionPoolTest, AWatchedPeerThatDiesLeavesNothing) {
  struct Binder final : IBinder {
    status_t sendTransaction(uint32_t, const Parcel&, Parcel*, uint32_t) override { return OK; }
  };
  struct Recipient final : DeathRecipient {
    void onBinderDied(const sp<IBinder>&) override {
      std::lock_guard<std::mutex> lock(mutex);
      ++told;
      changed.notify_all();
    }
    bool awaitTold() {
      std::unique_lock<std::mutex> lock(mutex);
      return changed.wait_for(lock, kHangGuard, [this] { return told > 0; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int told = 0;
  };
  ScriptedConnector connector;
  connector.script(testPeer(1), {Answer::kServe});
  connector.script(testPeer(2), {Answer::kServe});
  ConnectionPool pool(connector, 1);
  const sp<Binder> first = sp<Binder>::make();
  const sp<Binder> second = sp<Binder>::make();
  const sp<Recipient> recipient = sp<Recipient>::make();
  {
    DeathWatcher watcher(pool);
    ASSERT_EQ(watcher.add(first.get(), testPeer(1), recipient), OK);
    EXPECT_EQ(watcher.add(second.get(), testPeer(2), recipient), TOO_MANY_CONNECTIONS);
    EXPECT_EQ(pool.kept(), 1u);
    connector.hangUp(0);
    ASSERT_TRUE(recipient->awaitTold());
    EXPECT_EQ(pool.kept(), 0u);
    EXPECT_TRUE(connector.awaitClosed(0));
    // The watch that went left room for another.
    EXPECT_EQ(watcher.add(second.get(), testPeer(2), recipient), OK);
    watcher.forget(second.get());
  }
  EXPECT_EQ(pool.kept(), 1u) << "a watch that ends leaves its connection for calls";
}

}  // namespace
}  // namespace vornix
