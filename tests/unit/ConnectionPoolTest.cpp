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
    peerEnd.thread = std::thread([&peerEnd] { respond(peerEnd); });
    return OK;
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
  };

  static void respond(Served& served) {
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

}  // namespace
}  // namespace vornix
