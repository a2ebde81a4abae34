#include "HostConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Frame.h"
#include "ParcelObjects.h"
#include "Socket.h"
#include "TestReference.h"

namespace vornix {
namespace {

using Bytes = std::vector<uint8_t>;

// Answered with a reply that carries a descriptor of the test's pipe.
constexpr uint32_t kReplyWithDescriptor = 100;
// Answered later, by finish().
constexpr uint32_t kReplyLater = 101;

// A transaction frame whose parcel holds its code, then `descriptors`
// descriptor objects; the descriptors themselves travel beside the bytes.
Bytes frame(uint32_t code, size_t descriptors = 0) {
  Parcel data;
  data.writeInt32(static_cast<int32_t>(code));
  const UniqueFd any(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  for (size_t i = 0; i < descriptors; ++i) data.writeFileDescriptor(any.get());
  Bytes bytes;
  appendTransaction(Transaction{testIdentity(1), code, 0, data}, &bytes);
  return bytes;
}

Bytes slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

Bytes join(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// What the client sends in one sendmsg: bytes, and that many descriptors of
// the test's pipe with them.
struct Send {
  Bytes bytes;
  size_t descriptors = 0;
};

// A HostConnection over a socket pair, with a dispatch that records the
// codes it answers and writes a byte through every descriptor it is given.
struct Link {
  UniqueFd client;
  UniqueFd pipeRead;
  UniqueFd pipeWrite;
  UidShare share;
  std::optional<HostConnection> host;
  std::vector<uint32_t> dispatched;
  bool open = true;

  Link() {
    UniqueFd served;
    EXPECT_EQ(socketPair(&client, &served), OK);
    setSocketTimeout(client.get(), std::chrono::milliseconds(20000));
    ::fcntl(served.get(), F_SETFL, ::fcntl(served.get(), F_GETFL) | O_NONBLOCK);
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    pipeRead = UniqueFd(ends[0]);
    pipeWrite = UniqueFd(ends[1]);
    host.emplace(std::move(served), Caller{1000, 42, 7}, &share);
  }

  status_t dispatch(const Transaction& call, Parcel* reply) {
    dispatched.push_back(call.code);
    if (call.code == kReplyLater) return REPLY_LATER;
    int32_t code = 0;
    if (call.data.readInt32(&code) != OK || static_cast<uint32_t>(code) != call.code) {
      return BAD_VALUE;
    }
    for (size_t i = 0; i < ParcelObjects::descriptorObjects(call.data); ++i) {
      int fd = -1;
      if (call.data.readFileDescriptor(&fd) != OK || ::write(fd, "x", 1) != 1) return BAD_VALUE;
    }
    reply->writeInt32(code);
    if (call.code == kReplyWithDescriptor) return reply->writeFileDescriptor(pipeWrite.get());
    return OK;
  }

  HostConnection::Dispatch handler() {
    return [this](const Transaction& call, Parcel* reply, const Caller&) {
      return dispatch(call, reply);
    };
  }

  void sendOnly(const Send& piece) {
    const std::vector<int> fds(piece.descriptors, pipeWrite.get());
    ASSERT_EQ(sendWithDescriptors(client.get(), piece.bytes.data(), piece.bytes.size(), fds.data(),
                                  fds.size(), 0),
              static_cast<ssize_t>(piece.bytes.size()));
  }

  // One turn, as the loop gives it: reading when the socket has something.
  void turn() {
    pollfd readable{host->fd(), POLLIN, 0};
    host->beginTurn();
    open = ::poll(&readable, 1, 0) == 1 ? host->onReadable(handler()) : host->onWritable(handler());
  }

  // Sends, then gives the host turn after turn while it has work.
  void send(const Send& piece) {
    sendOnly(piece);
    for (int round = 0; round < 64 && open; ++round) {
      pollfd readable{host->fd(), POLLIN, 0};
      if (!host->hasWork() && ::poll(&readable, 1, 0) != 1) break;
      turn();
    }
  }

  // The next `count` reply frames, each with the descriptors it names.
  std::vector<Frame> replies(size_t count) {
    std::vector<Frame> frames;
    Bytes input;
    std::deque<UniqueFd> came;
    while (frames.size() < count) {
      Frame next;
      size_t consumed = 0;
      const DecodeResult decoded = decodeFrame(input.data(), input.size(), &next, &consumed);
      if (decoded == DecodeResult::kComplete) {
        std::vector<UniqueFd> own;
        for (size_t i = 0; i < ParcelObjects::descriptorObjects(next.parcel) && !came.empty();
             ++i) {
          own.push_back(std::move(came.front()));
          came.pop_front();
        }
        EXPECT_EQ(ParcelObjects::adoptDescriptors(next.parcel, std::move(own)), OK);
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed));
        frames.push_back(std::move(next));
        continue;
      }
      if (decoded != DecodeResult::kNeedMore) break;
      uint8_t chunk[4096];
      std::vector<UniqueFd> fds;
      const ssize_t got = receiveWithDescriptors(client.get(), chunk, sizeof chunk, 0, &fds);
      if (got <= 0) break;
      input.insert(input.end(), chunk, chunk + got);
      for (UniqueFd& fd : fds) came.push_back(std::move(fd));
    }
    EXPECT_TRUE(came.empty()) << "descriptors that no reply names";
    return frames;
  }

  size_t bytesThroughDescriptors() {
    char buffer[512];
    const ssize_t got = ::read(pipeRead.get(), buffer, sizeof buffer);
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
};

TEST(HostConnectionTest, AnswersFramesAndTheirDescriptors) {
  struct Case {
    const char* name;
    std::vector<Send> sends;
    bool open;
    std::vector<uint32_t> dispatched;  // checked, and answered, while open
    size_t through;  // bytes written through passed descriptors, both ways, while open
    size_t held;     // descriptors the uid's share counts at the end, while open
  };
  const Bytes one = frame(1);
  const Bytes tooLarge = [&] {
    Bytes header = slice(one, 0, kFrameHeaderSize);
    for (size_t i = 8; i < kFrameHeaderSize; ++i) header[i] = 0xff;
    return header;
  }();
  Bytes reply;
  appendReply(OK, Parcel(), &reply);
  const std::vector<Case> cases = {
      {"a whole frame is dispatched and answered", {{one}}, true, {1}, 0, 0},
      {"a frame split across reads",
       {{slice(one, 0, 5)}, {slice(one, 5, one.size())}},
       true,
       {1},
       0,
       0},
      {"a frame split inside its header's size",
       {{slice(one, 0, 10)}, {slice(one, 10, 99999)}},
       true,
       {1},
       0,
       0},
      {"two pipelined frames are answered in order",
       {{join(frame(3), frame(4))}},
       true,
       {3, 4},
       0,
       0},
      {"bytes that are no frame close", {{Bytes(kFrameHeaderSize, 0xff)}}, false, {}, 0, 0},
      {"a reply frame sent to the host closes", {{reply}}, false, {}, 0, 0},
      {"a header announcing more than the limit closes", {{tooLarge}}, false, {}, 0, 0},
      {"a frame's descriptors reach dispatch usable", {{frame(5, 2), 2}}, true, {5}, 2, 0},
      {"descriptors with a frame that names none close", {{frame(6), 1}}, false, {}, 0, 0},
      {"descriptors with the rest of a frame that names none close",
       {{slice(frame(7), 0, 20)}, {slice(frame(7), 20, 99999), 1}},
       false,
       {},
       0,
       0},
      {"more descriptors than the frame names close", {{frame(8, 1), 2}}, false, {}, 0, 0},
      {"a reply's descriptor reaches the client",
       {{frame(kReplyWithDescriptor)}},
       true,
       {kReplyWithDescriptor},
       1,
       0},
      {"descriptors of a frame still coming are held in the share",
       {{frame(9)}, {slice(frame(10, 3), 0, 8), 3}},
       true,
       {9},
       0,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    for (const Send& piece : c.sends) {
      if (link.open) link.send(piece);
    }
    EXPECT_EQ(link.open, c.open);
    if (c.open) {
      EXPECT_EQ(link.dispatched, c.dispatched);
      const std::vector<Frame> replies = link.replies(c.dispatched.size());
      ASSERT_EQ(replies.size(), c.dispatched.size());
      for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].status, OK);
        EXPECT_EQ(replies[i].parcel.readInt32(), static_cast<int32_t>(c.dispatched[i]));
        for (size_t d = 0; d < ParcelObjects::descriptorObjects(replies[i].parcel); ++d) {
          int fd = -1;
          ASSERT_EQ(replies[i].parcel.readFileDescriptor(&fd), OK);
          EXPECT_EQ(::write(fd, "x", 1), 1);
        }
      }
      EXPECT_EQ(link.bytesThroughDescriptors(), c.through);
      EXPECT_EQ(link.share.descriptors, c.held);
    }
    EXPECT_EQ(link.share.connections, 1u);
    // The connection going gives its uid's share back whole.
    link.host.reset();
    EXPECT_EQ(link.share.connections, 0u);
    EXPECT_EQ(link.share.input, 0u);
    EXPECT_EQ(link.share.output, 0u);
    EXPECT_EQ(link.share.descriptors, 0u);
  }
}

TEST(HostConnectionTest, WorksInTurnsAndTimesOnlyIncompleteFrames) {
  struct Case {
    const char* name;
    Bytes sent;
    size_t firstTurn;  // frames dispatched by the first turn
    bool workLeft;     // hasWork() after it
    bool clockRuns;    // the frame clock after it
    bool answerLater;  // the pending call is then finished
    size_t all;        // frames dispatched once every turn is taken
    bool clockAtEnd;
  };
  const size_t turn = HostConnection::kFramesPerTurn;
  const auto burst = [](size_t count) {
    Bytes bytes;
    for (size_t i = 0; i < count; ++i) bytes = join(std::move(bytes), frame(1));
    return bytes;
  };
  const Bytes half = slice(frame(2), 0, 30);
  const std::vector<Case> cases = {
      {"a burst larger than a turn", burst(3 * turn + 4), turn, true, false, false, 3 * turn + 4,
       false},
      {"a burst within a turn", burst(10), 10, false, false, false, 10, false},
      {"half a frame", half, 0, false, true, false, 0, true},
      {"whole frames before half a frame are not timed", join(burst(turn + 8), half), turn, true,
       false, false, turn + 8, true},
      {"whole frames behind a call answered later", join(frame(kReplyLater), burst(3)), 1, false,
       false, true, 4, false},
      {"half a frame behind a call answered later", join(frame(kReplyLater), half), 1, false, true,
       true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Link link;
    link.sendOnly({c.sent});
    link.turn();
    ASSERT_TRUE(link.open);
    EXPECT_EQ(link.dispatched.size(), c.firstTurn);
    EXPECT_EQ(link.host->hasWork(), c.workLeft);
    EXPECT_EQ(link.host->pendingSince().has_value(), c.clockRuns);
    if (c.answerLater) {
      Parcel reply;
      reply.writeInt32(static_cast<int32_t>(kReplyLater));
      ASSERT_TRUE(link.host->finish(OK, std::move(reply)));
      // The frames behind it wait for the next turn.
      EXPECT_EQ(link.dispatched.size(), c.firstTurn);
    }
    for (int round = 0; round < 64 && link.host->hasWork(); ++round) link.turn();
    ASSERT_TRUE(link.open);
    EXPECT_EQ(link.dispatched.size(), c.all);
    EXPECT_FALSE(link.host->hasWork());
    EXPECT_EQ(link.host->pendingSince().has_value(), c.clockAtEnd);
    EXPECT_EQ(link.replies(c.all).size(), c.all);
  }
}

TEST(HostConnectionTest, RepliesTakenInPartKeepTheirOrderAndDescriptors) {
  // Many replies wait in the host's output, and the client takes them a
  // little at a time: what it took is dropped from the front of the buffer
  // while the rest, and the descriptors of later replies, stay in place.
  constexpr size_t kCalls = 6000;
  constexpr size_t kEvery = 750;  // one call in this many gets a descriptor back
  Link link;
  const int small = 4096;
  ASSERT_EQ(::setsockopt(link.host->fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::vector<uint32_t> codes;
  for (size_t sent = 0; sent < kCalls; sent += 100) {
    Bytes chunk;
    for (size_t i = sent; i < sent + 100; ++i) {
      codes.push_back(i % kEvery == 0 ? kReplyWithDescriptor : 1);
      chunk = join(std::move(chunk), frame(codes.back()));
    }
    link.send({chunk});
    ASSERT_TRUE(link.open);
  }
  ASSERT_EQ(link.dispatched, codes);
  ASSERT_TRUE(link.host->wantsWrite());
  std::thread flusher([&] {
    while (link.open && link.host->wantsWrite()) {
      pollfd writable{link.host->fd(), POLLOUT, 0};
      if (::poll(&writable, 1, 100) != 1) continue;
      link.host->beginTurn();
      link.open = link.host->onWritable(link.handler());
    }
  });
  const std::vector<Frame> replies = link.replies(kCalls);
  flusher.join();
  ASSERT_EQ(replies.size(), kCalls);
  for (size_t i = 0; i < kCalls; ++i) {
    ASSERT_EQ(replies[i].parcel.readInt32(), static_cast<int32_t>(codes[i])) << "reply " << i;
    EXPECT_EQ(ParcelObjects::descriptorObjects(replies[i].parcel),
              codes[i] == kReplyWithDescriptor ? 1u : 0u);
  }
  EXPECT_EQ(link.share.output, 0u);
}

}  // namespace
}  // namespace vornix
