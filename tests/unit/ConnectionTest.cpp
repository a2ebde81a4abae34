#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <poll.h>
#include <sys/socket.h>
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

}  // namespace
}  // namespace vornix
