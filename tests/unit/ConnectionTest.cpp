#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

#include "Connection.h"
#include "Frame.h"
#include "Socket.h"
#include "vornix/Parcel.h"

namespace vornix {
namespace {

using std::chrono::milliseconds;

Deadline in(milliseconds time) { return Deadline::after(time); }

// Reads one whole request from `fd` and answers it with `status`.
bool answerOne(int fd, status_t status) {
  uint8_t header[kFrameHeaderSize];
  size_t payload = 0;
  if (receiveAll(fd, header, sizeof header) != OK ||
      payloadSize(header, &payload) != DecodeResult::kComplete) {
    return false;
  }
  std::vector<uint8_t> rest(payload);
  if (payload != 0 && receiveAll(fd, rest.data(), payload) != OK) return false;
  std::vector<uint8_t> reply;
  return appendReply(status, Parcel(), &reply) == OK &&
         sendAll(fd, reply.data(), reply.size()) == OK;
}

// Two threads share one connection whose peer holds the first call: the
// second waits for its turn only until its own deadline, the held call is
// not disturbed by it or by an idle check, and the next call goes through.
TEST(ConnectionTest, ACallWaitingForItsTurnKeepsItsDeadline) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd peer(ends[1]);
  Connection connection{UniqueFd(ends[0])};
  const ObjectId target{};

  std::future<status_t> held = std::async(std::launch::async, [&] {
    Parcel reply;
    return connection.transact(Transaction{target, 1, 0, Parcel()}, &reply,
                               in(milliseconds(10000)));
  });
  // The held call's request is in the peer's socket once it owns the turn.
  pollfd arrived{peer.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 5000), 1);

  Parcel reply;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connection.transact(Transaction{target, 2, 0, Parcel()}, &reply, in(milliseconds(100))),
            TIMED_OUT);
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(5000));
  EXPECT_TRUE(connection.usable());

  ASSERT_TRUE(answerOne(peer.get(), OK));
  EXPECT_EQ(held.get(), OK);
  std::future<bool> answered =
      std::async(std::launch::async, [&] { return answerOne(peer.get(), BAD_VALUE); });
  EXPECT_EQ(
      connection.transact(Transaction{target, 3, 0, Parcel()}, &reply, in(milliseconds(5000))),
      BAD_VALUE);
  EXPECT_TRUE(answered.get());
  EXPECT_TRUE(connection.alive());
}

// A held call finds the connection dead: every call waiting for its turn
// fails at once with DEAD_OBJECT, its request unsent, long before its own
// deadline, whatever killed the connection.
TEST(ConnectionTest, EveryWaiterFailsAtOnceWhenTheConnectionDies) {
  enum class Death { kPeerCloses, kPeerAnswersGarbage, kHeldCallTimesOut };
  struct Case {
    const char* name;
    Death death;
    status_t held;
  };
  const std::vector<Case> cases = {
      {"the peer closes", Death::kPeerCloses, DEAD_OBJECT},
      {"the peer answers what is no reply", Death::kPeerAnswersGarbage, FAILED_TRANSACTION},
      {"the held call's deadline passes", Death::kHeldCallTimesOut, TIMED_OUT},
  };
  // The waiters' deadline; they must be done well within it.
  const milliseconds kWaiterDeadline{60000};
  const milliseconds kHangGuard{20000};
  constexpr size_t kWaiters = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd peer(ends[1]);
    Connection connection{UniqueFd(ends[0])};
    const ObjectId target{};
    const milliseconds heldFor =
        c.death == Death::kHeldCallTimesOut ? milliseconds(300) : kWaiterDeadline;

    std::future<status_t> held = std::async(std::launch::async, [&] {
      Parcel reply;
      return connection.transact(Transaction{target, 1, 0, Parcel()}, &reply, in(heldFor));
    });
    pollfd arrived{peer.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, static_cast<int>(kHangGuard.count())), 1);

    std::vector<std::future<std::pair<status_t, bool>>> waiters;
    std::promise<void> started[kWaiters];
    for (size_t i = 0; i < kWaiters; ++i) {
      waiters.push_back(std::async(std::launch::async, [&, i] {
        Parcel reply;
        bool unsent = false;
        started[i].set_value();
        const status_t status = connection.transact(Transaction{target, 2, 0, Parcel()}, &reply,
                                                    in(kWaiterDeadline), &unsent);
        return std::pair(status, unsent);
      }));
    }
    for (std::promise<void>& one : started) one.get_future().wait();
    // Only makes it likely that every waiter is waiting for its turn by now;
    // one that comes later finds the connection dead, which passes too.
    std::this_thread::sleep_for(milliseconds(100));
    if (c.death == Death::kPeerCloses) peer.reset();
    if (c.death == Death::kPeerAnswersGarbage) {
      const std::vector<uint8_t> garbage(kFrameHeaderSize, 0xff);
      ASSERT_EQ(sendAll(peer.get(), garbage.data(), garbage.size()), OK);
    }

    ASSERT_EQ(held.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_EQ(held.get(), c.held);
    for (auto& waiter : waiters) {
      ASSERT_EQ(waiter.wait_for(kHangGuard), std::future_status::ready)
          << "a waiter was left waiting for its deadline";
      EXPECT_EQ(waiter.get(), std::pair(DEAD_OBJECT, true));
    }
    EXPECT_FALSE(connection.alive());
  }
}

}  // namespace
}  // namespace vornix
