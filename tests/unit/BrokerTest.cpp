/*
 * Checks Broker by replaying scripted steps: each case builds fresh Books, runs every Step through
 * Books::run and compares the number returned with the step's expect. Books keeps the client end
 * of every socket pair whose other end it offered. That lets a test check take order against offer
 * order, and a zero-byte recv shows that the broker closed its end. The cases cover attaching
 * speakers, admission limits per uid, per peer and across peers, accepting, taking offers in
 * batches, and forgetting a peer when its last speaker drops.
 */
#include "Broker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <sys/socket.h>
#include <vector>

#include "Socket.h"
#include "TestReference.h"

namespace vornix {
namespace {

// Given to the Broker constructor; the cases show it exempt from the per-uid limit, like root.
constexpr uid_t kTrusted = 900;
constexpr uid_t kUser = 1000;

// One operation on a Broker and what it must give.
struct Step {
  enum Kind { kAttach, kAdmit, kOffer, kAccept, kTake, kDrop, kKnows, kWaiting, kEof } kind;
  uint64_t connection = 0;  // attach, accept, take, drop
  uint8_t peer = 1;         // attach, admit, offer, knows, waiting, eof
  uid_t uid = kUser;        // admit, offer
  size_t times = 1;         // offer: this many, each answered `expect`
  // The status, the connection to answer, the count taken or waiting, the
  // truth, or how many of the peer's kept offers have seen their other end
  // closed.
  int64_t expect = 0;
};

// A Broker, and the client ends of the offers it was given, which tell
// whether the broker still holds the other end.
struct Books {
  // The broker is built with kTrusted as its trusted uid.
  Broker broker{kTrusted};
  // Per peer, the offers not taken yet: pid (their order) and client end.
  std::map<uint8_t, std::deque<std::pair<pid_t, UniqueFd>>> offered;
  // Pids start at 1 and rise with each offer, so pid order is offer order.
  pid_t nextPid = 1;

  int64_t run(const Step& step) {
    const Peer peer = testPeer(step.peer);
    switch (step.kind) {
      // Every kind's result is widened to int64_t, so one expect field holds statuses, truths,
      // counts and connection ids.
      case Step::kAttach: return broker.attach(step.connection, peer);
      case Step::kAdmit: return broker.admit(peer, step.uid);
      case Step::kOffer: {
        for (size_t i = 0; i < step.times; ++i) {
          Broker::Offer offer;
          UniqueFd client;
          // The broker gets one end; the test keeps the other as the client, the end a real client
          // would hold.
          EXPECT_EQ(socketPair(&client, &offer.socket), OK);
          offer.uid = step.uid;
          offer.pid = nextPid++;
          // Recorded before offer is called, so an offer the broker rejects is still counted by
          // kEof.
          offered[step.peer].emplace_back(offer.pid, std::move(client));
          const uint64_t answer = broker.offer(peer, std::move(offer));
          // Stops at the first offer whose answer differs and returns that answer, so the mismatch
          // shows in the EXPECT; later offers are not made.
          if (static_cast<int64_t>(answer) != step.expect) return static_cast<int64_t>(answer);
        }
        return step.expect;
      }
      case Step::kAccept: return broker.accept(step.connection);
      case Step::kTake: {
        const std::vector<Broker::Offer> taken = broker.take(step.connection);
        // Oldest first: each is the oldest offer of the peer not taken yet.
        for (const Broker::Offer& offer : taken) {
          auto& waiting = offered[step.peer];
          EXPECT_FALSE(waiting.empty());
          // Stops here so an unexpected extra offer does not pop from an empty deque.
          if (waiting.empty()) break;
          EXPECT_EQ(offer.pid, waiting.front().first);
          waiting.pop_front();
        }
        return static_cast<int64_t>(taken.size());
      }
      // dropConnection returns nothing; 0 matches the default expect.
      case Step::kDrop: broker.dropConnection(step.connection); return 0;
      case Step::kKnows: return broker.knows(peer);
      case Step::kWaiting: return static_cast<int64_t>(broker.waiting(peer));
      case Step::kEof: {
        int64_t closed = 0;
        for (const auto& [pid, client] : offered[step.peer]) {
          uint8_t byte = 0;
          // recv returns 0 only at end of file, when the broker has closed its end; MSG_DONTWAIT
          // makes an open, empty socket return -1 at once instead of blocking.
          closed += ::recv(client.get(), &byte, 1, MSG_DONTWAIT) == 0;
        }
        return closed;
      }
    }
    return -1;
  }
};

TEST(BrokerTest, ConnectsClientsToThePeersSpokenFor) {
  using S = Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Cast so it can be compared with the signed expect field.
  const int64_t kMaxOffers = static_cast<int64_t>(servicemanager::kMaxOffers);
  const size_t kPerUid = Broker::kWaitingPerUid;
  const size_t kPerPeer = Broker::kWaitingPerPeer;
  // A uid that speaks for many peers of its own and asks for connections to
  // each without taking them meets its share in all.
  const size_t kPeersToFill = Broker::kWaitingPerUidInAll / kPerUid;
  std::vector<Step> manyPeers;
  for (uint8_t peer = 1; peer <= kPeersToFill + 1; ++peer) {
    // Every peer, including the extra one, is attached by a connection numbered like the peer.
    manyPeers.push_back({.kind = S::kAttach, .connection = peer, .peer = peer, .expect = OK});
  }
  for (uint8_t peer = 1; peer <= kPeersToFill; ++peer) {
    // No connection accepts, so each offer answers 0.
    manyPeers.push_back({.kind = S::kOffer, .peer = peer, .times = kPerUid, .expect = 0});
  }
  const auto last = static_cast<uint8_t>(kPeersToFill + 1);
  // The extra peer has no offers of its own, yet kUser is refused because its total across peers
  // is full.
  manyPeers.push_back({.kind = S::kAdmit, .peer = last, .expect = TOO_MANY_CONNECTIONS});
  // uid 0 is not limited, even here.
  manyPeers.push_back({.kind = S::kAdmit, .peer = last, .uid = 0, .expect = OK});
  // Dropping peer 1's only speaker forgets it and closes its waiting offers, which frees kUser's
  // share, so the next admit passes.
  manyPeers.push_back({.kind = S::kDrop, .connection = 1});
  manyPeers.push_back({.kind = S::kAdmit, .peer = last, .expect = OK});
  // In the accept case, connection 2 accepted first, so the offer answers 2, and unattached
  // connection 3 cannot accept. In the take case, connection 1 accepted, so each of the kMaxOffers
  // + 4 offers answers 1; the take hands kMaxOffers and ends the accept, so the next offer answers
  // 0 and the 5 left come in the second take.
  const std::vector<Case> cases = {
      {"an ordinary uid waits with at most kWaitingPerUidInAll for all peers", manyPeers},
      {"a peer nobody speaks for is dead", {{.kind = S::kAdmit, .expect = DEAD_OBJECT}}},
      {"an attached peer admits clients",
       {{.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kAdmit, .expect = OK},
        {.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kAdmit, .peer = 2, .expect = DEAD_OBJECT}}},
      {"a connection speaks for one peer only",
       {{.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kAttach, .connection = 1, .peer = 2, .expect = BAD_VALUE},
        {.kind = S::kKnows, .peer = 2, .expect = false}}},
      {"an offer names the connection that accepts, else none",
       {{.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kAttach, .connection = 2, .expect = OK},
        {.kind = S::kOffer, .expect = 0},
        {.kind = S::kAccept, .connection = 2, .expect = true},
        {.kind = S::kAccept, .connection = 1, .expect = true},
        {.kind = S::kOffer, .expect = 2},
        {.kind = S::kAccept, .connection = 3, .expect = false}}},
      {"take hands at most kMaxOffers, oldest first, then stops waiting",
       {{.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kAccept, .connection = 1, .expect = true},
        {.kind = S::kOffer, .times = kMaxOffers + 4, .expect = 1},
        {.kind = S::kTake, .connection = 1, .expect = kMaxOffers},
        {.kind = S::kOffer, .expect = 0},
        {.kind = S::kTake, .connection = 1, .expect = 5},
        {.kind = S::kTake, .connection = 1, .expect = 0},
        {.kind = S::kWaiting, .expect = 0}}},
      {"an ordinary uid waits with at most kWaitingPerUid connections",
       {{.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kOffer, .times = kPerUid - 1, .expect = 0},
        {.kind = S::kAdmit, .expect = OK},
        {.kind = S::kOffer, .expect = 0},
        {.kind = S::kAdmit, .expect = TOO_MANY_CONNECTIONS},
        {.kind = S::kAdmit, .uid = kUser + 1, .expect = OK},
        {.kind = S::kTake, .connection = 1, .expect = kMaxOffers},
        {.kind = S::kAdmit, .expect = OK}}},
      {"root and the trusted uid are not limited per uid",
       {{.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kOffer, .uid = 0, .times = kPerUid, .expect = 0},
        {.kind = S::kOffer, .uid = kTrusted, .times = kPerUid, .expect = 0},
        {.kind = S::kAdmit, .uid = 0, .expect = OK},
        {.kind = S::kAdmit, .uid = kTrusted, .expect = OK}}},
      {"a peer waits with at most kWaitingPerPeer connections, whoever asks",
       {{.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kOffer, .uid = 0, .times = kPerPeer - 1, .expect = 0},
        {.kind = S::kAdmit, .uid = kTrusted, .expect = OK},
        {.kind = S::kOffer, .uid = kUser + 7, .expect = 0},
        {.kind = S::kAdmit, .uid = 0, .expect = TOO_MANY_CONNECTIONS},
        {.kind = S::kAdmit, .uid = kUser, .expect = TOO_MANY_CONNECTIONS},
        {.kind = S::kAdmit, .peer = 2, .expect = DEAD_OBJECT}}},
      {"the last speaker going forgets the peer and closes its waiting connections",
       {{.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kAccept, .connection = 1, .expect = true},
        {.kind = S::kOffer, .times = 3, .expect = 1},
        {.kind = S::kEof, .expect = 0},
        {.kind = S::kDrop, .connection = 1},
        {.kind = S::kKnows, .expect = false},
        {.kind = S::kWaiting, .expect = 0},
        {.kind = S::kEof, .expect = 3},
        {.kind = S::kAdmit, .expect = DEAD_OBJECT},
        {.kind = S::kAccept, .connection = 1, .expect = false}}},
      {"a second speaker keeps the peer and its waiting connections",
       {{.kind = S::kAttach, .connection = 1, .expect = OK},
        {.kind = S::kAttach, .connection = 2, .expect = OK},
        {.kind = S::kAccept, .connection = 1, .expect = true},
        {.kind = S::kOffer, .times = 2, .expect = 1},
        {.kind = S::kDrop, .connection = 1},
        {.kind = S::kKnows, .expect = true},
        {.kind = S::kEof, .expect = 0},
        {.kind = S::kAdmit, .expect = OK},
        {.kind = S::kOffer, .expect = 0},
        {.kind = S::kTake, .connection = 1, .expect = 0},
        {.kind = S::kTake, .connection = 2, .expect = 3}}},
  };
  // Each case gets fresh Books, so no broker state or pid carries over from another case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Books books;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      // Names the failing step by its index within the case.
      SCOPED_TRACE(testing::Message() << "step " << i);
      EXPECT_EQ(books.run(c.steps[i]), c.steps[i].expect);
    }
  }
}

}  // namespace
}  // namespace vornix
