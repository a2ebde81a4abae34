#include "EventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "Frame.h"
#include "Socket.h"
#include "TestReference.h"
#include "vornix/IBinder.h"

namespace vornix {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = EventLoop::Clock;

// What a call's code asks of the recording owner.
constexpr uint32_t kAnswered = 1;
constexpr uint32_t kLater = 2;  // answered by post() from the test
// Only a hang guard: every wait below ends on what it waits for.
constexpr std::chrono::seconds kHangGuard{30};

Bytes frames(uint32_t code, size_t count, uint32_t flags = 0) {
  Parcel data;
  data.writeInt32(static_cast<int32_t>(code));
  Bytes bytes;
  for (size_t i = 0; i < count; ++i) {
    appendTransaction(Transaction{testIdentity(1), code, flags, data}, &bytes);
  }
  return bytes;
}

Bytes join(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The first half of one frame: its client never sends the rest.
Bytes halfFrame() {
  const Bytes whole = frames(kAnswered, 1);
  return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
}

// The next reply frame on `fd`, read whole.
bool receiveReply(int fd, Frame* reply) {
  Bytes bytes(kFrameHeaderSize);
  size_t payload = 0;
  if (receiveAll(fd, bytes.data(), bytes.size()) != OK ||
      payloadSize(bytes.data(), &payload) != DecodeResult::kComplete) {
    return false;
  }
  bytes.resize(kFrameHeaderSize + payload);
  size_t consumed = 0;
  return receiveAll(fd, bytes.data() + kFrameHeaderSize, payload) == OK &&
         decodeFrame(bytes.data(), bytes.size(), reply, &consumed) == DecodeResult::kComplete &&
         reply->kind == FrameKind::kReply;
}

// What the loop asked of its owner, in order.
struct Entry {
  enum Kind { kDispatch, kIdle, kClosed } kind;
  uid_t uid = 0;
  uint64_t connection = 0;
  uint32_t code = 0;
  Clock::time_point at{};
};

// An owner that records every call the loop makes on it, for the test
// thread to wait on and look at. Thread-safe.
class Recorder final : public EventLoop::Owner {
 public:
  explicit Recorder(std::function<std::optional<Clock::time_point>()> due =
                        [] { return std::nullopt; })
      : due_(std::move(due)) {}

  status_t dispatch(const Transaction& call, Parcel* reply, const Caller& caller) override {
    record({Entry::kDispatch, caller.uid, caller.connection, call.code});
    if (call.code == kLater) return REPLY_LATER;
    reply->writeInt32(static_cast<int32_t>(call.code));
    return OK;
  }
  void connectionClosed(uint64_t connection) override {
    record({Entry::kClosed, 0, connection, 0});
  }
  void watchedReady(int) override {}
  std::optional<Clock::time_point> idle() override {
    record({Entry::kIdle, 0, 0, 0});
    return due_();
  }

  // Waits until `done` holds for the log; false after the hang guard.
  bool waitFor(const std::function<bool(const std::vector<Entry>&)>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return done(log_); });
  }
  std::vector<Entry> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

 private:
  void record(Entry entry) {
    entry.at = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_.push_back(entry);
    }
    changed_.notify_all();
  }

  const std::function<std::optional<Clock::time_point>()> due_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> log_;
};

size_t count(const std::vector<Entry>& log, Entry::Kind kind, uint32_t code = 0) {
  size_t n = 0;
  for (const Entry& entry : log) n += entry.kind == kind && (code == 0 || entry.code == code);
  return n;
}

std::vector<Entry> dispatches(const std::vector<Entry>& log) {
  std::vector<Entry> only;
  for (const Entry& entry : log) {
    if (entry.kind == Entry::kDispatch) only.push_back(entry);
  }
  return only;
}

// A loop over socket pairs: clients are adopted before it runs on its
// thread, and it stops when the test ends.
class LoopRun {
 public:
  explicit LoopRun(Recorder& owner, EventLoop::Limits limits = {}) : owner_(owner) {
    EXPECT_EQ(loop_.open(-1, limits), OK);
  }
  ~LoopRun() { stop(); }

  // The client end of a new connection of `uid`.
  UniqueFd connect(uid_t uid) {
    UniqueFd client;
    UniqueFd served;
    EXPECT_EQ(socketPair(&client, &served), OK);
    setSocketTimeout(client.get(), kHangGuard);
    loop_.adopt(std::move(served), uid, 1);
    return client;
  }
  void start() {
    thread_ = std::thread([this] { result_ = loop_.run(owner_); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    loop_.requestStop();
    thread_.join();
    EXPECT_EQ(result_, OK);
  }
  EventLoop& loop() { return loop_; }

 private:
  Recorder& owner_;
  EventLoop loop_;
  std::thread thread_;
  status_t result_ = UNKNOWN_ERROR;
};

// Sends `bytes` and then, once told to stop, one frame of `last`, without
// ever blocking past the stop: a client that sends as fast as it can.
class Flood {
 public:
  Flood(int fd, Bytes bytes, Bytes last)
      : fd_(fd), bytes_(std::move(bytes)), last_(std::move(last)) {}
  ~Flood() { finish(); }

  // Fills the socket without blocking; how many bytes went.
  size_t prefill() {
    for (;;) {
      const ssize_t sent =
          ::send(fd_, bytes_.data() + sent_, bytes_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent <= 0) return sent_;
      sent_ += static_cast<size_t>(sent);
    }
  }
  // Goes on with the rest, over and over, on a thread.
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd writable{fd_, POLLOUT, 0};
        if (::poll(&writable, 1, 10) != 1) continue;
        const ssize_t sent =
            ::send(fd_, bytes_.data() + sent_, bytes_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) continue;
        // Whole frames only: the buffer holds whole frames, so start it again.
        sent_ = (sent_ + static_cast<size_t>(sent)) % bytes_.size();
      }
      // The rest of the frames under way and one more pass, so that the
      // flood still goes on after finish() is called however slowly this
      // thread got its turns, then the last.
      sendAll(fd_, bytes_.data() + sent_, bytes_.size() - sent_);
      sendAll(fd_, bytes_.data(), bytes_.size());
      sendAll(fd_, last_.data(), last_.size());
    });
  }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  const int fd_;
  const Bytes bytes_;
  const Bytes last_;
  size_t sent_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(EventLoopTest, AFloodingConnectionDelaysAnotherCallByAFewTurns) {
  constexpr uint32_t kFlood = 10;
  constexpr uint32_t kSingle = 11;
  constexpr uint32_t kLast = 12;
  Recorder owner;
  LoopRun run(owner);
  UniqueFd flooding = run.connect(1000);
  UniqueFd single = run.connect(2000);
  Flood flood(flooding.get(), frames(kFlood, 4096, FLAG_ONEWAY), frames(kLast, 1, FLAG_ONEWAY));
  // Thousands of frames are in before the single call: a loop that reads
  // while there is input answers them all first.
  const size_t prefilled = flood.prefill() / frames(kFlood, 1).size();
  ASSERT_GE(prefilled, 1000u);
  const Bytes call = frames(kSingle, 1);
  ASSERT_EQ(sendAll(single.get(), call.data(), call.size()), OK);
  run.start();
  flood.start();
  Frame answer;
  ASSERT_TRUE(receiveReply(single.get(), &answer));
  EXPECT_EQ(answer.parcel.readInt32(), static_cast<int32_t>(kSingle));
  flood.finish();
  ASSERT_TRUE(
      owner.waitFor([](const auto& log) { return count(log, Entry::kDispatch, kLast) > 0; }));
  run.stop();

  const std::vector<Entry> calls = dispatches(owner.log());
  size_t before = 0;
  while (before < calls.size() && calls[before].code != kSingle) ++before;
  // A turn of the flooding connection, maybe two, then the single call.
  EXPECT_LT(before, 2 * HostConnection::kFramesPerTurn);
  EXPECT_LT(before, prefilled);
}

TEST(EventLoopTest, UidsTakeTurnsHoweverManyConnectionsTheyOpen) {
  struct Case {
    const char* name;
    size_t busyConnections;  // of uid 1000, each with `frames` frames
    size_t frames;           // also sent by the one connection of uid 2000
  };
  const std::vector<Case> cases = {
      {"one connection each", 1, 10 * HostConnection::kFramesPerTurn},
      {"three connections against one", 3, 10 * HostConnection::kFramesPerTurn},
      {"eight connections against one", 8, 4 * HostConnection::kFramesPerTurn + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder owner;
    LoopRun run(owner);
    std::vector<UniqueFd> clients;
    const Bytes burst = frames(kAnswered, c.frames, FLAG_ONEWAY);
    for (size_t i = 0; i < c.busyConnections; ++i) clients.push_back(run.connect(1000));
    clients.push_back(run.connect(2000));
    for (const UniqueFd& client : clients) {
      ASSERT_EQ(sendAll(client.get(), burst.data(), burst.size()), OK);
    }
    const size_t total = c.frames * clients.size();
    run.start();
    ASSERT_TRUE(
        owner.waitFor([&](const auto& log) { return count(log, Entry::kDispatch) == total; }));
    run.stop();

    const std::vector<Entry> calls = dispatches(owner.log());
    size_t last = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].uid == 2000) last = i;
    }
    // While uid 2000 has work, the uids alternate, a turn's frames at most
    // at a time, and it gets half the work however many connections the
    // other uid has.
    size_t runLength = 0;
    size_t longest = 0;
    for (size_t i = 0; i <= last; ++i) {
      runLength = i > 0 && calls[i].uid == calls[i - 1].uid ? runLength + 1 : 1;
      longest = std::max(longest, runLength);
    }
    EXPECT_LE(longest, HostConnection::kFramesPerTurn);
    EXPECT_LT(last, 2 * c.frames + HostConnection::kFramesPerTurn);
  }
}

TEST(EventLoopTest, AUidThatUsedItsTimeWaitsForTheNextWindow) {
  struct Case {
    const char* name;
    uid_t uid;
    bool parked;
  };
  const std::vector<Case> cases = {
      {"an untrusted uid, which hangs up while parked", 1000, true},
      {"root, which is not held to it", 0, false},
  };
  constexpr size_t kTurns = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder owner;
    EventLoop::Limits limits;
    // Every turn uses up the window.
    limits.busyPerUid = std::chrono::microseconds(1);
    LoopRun run(owner, limits);
    UniqueFd client = run.connect(c.uid);
    const Bytes burst = frames(kAnswered, kTurns * HostConnection::kFramesPerTurn, FLAG_ONEWAY);
    ASSERT_EQ(sendAll(client.get(), burst.data(), burst.size()), OK);
    client.reset();
    run.start();
    // Nothing sent before the hang-up is lost.
    ASSERT_TRUE(owner.waitFor([&](const auto& log) {
      return count(log, Entry::kDispatch) == kTurns * HostConnection::kFramesPerTurn &&
             count(log, Entry::kClosed) == 1;
    }));
    run.stop();
    const std::vector<Entry> calls = dispatches(owner.log());
    const Clock::duration span = calls.back().at - calls.front().at;
    if (c.parked) {
      EXPECT_GE(span, (kTurns - 1) * EventLoop::kBusyWindow);
    } else {
      EXPECT_LT(span, (kTurns - 1) * EventLoop::kBusyWindow);
    }
  }
}

TEST(EventLoopTest, DueWorkRunsWhileAFloodKeepsTheLoopAwake) {
  constexpr uint32_t kFlood = 10;
  constexpr uint32_t kLast = 12;
  constexpr size_t kDueRuns = 3;
  struct Case {
    const char* name;
    std::function<std::optional<Clock::time_point>()> due;
  };
  const std::vector<Case> cases = {
      {"work due at once, again and again", [] { return Clock::now(); }},
      {"nothing due: dispatches may add work", [] { return std::nullopt; }},
      {"work due much later", [] { return Clock::now() + std::chrono::hours(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder owner(c.due);
    EventLoop::Limits limits;
    // A loop that asks for events at length after every busy round never
    // sleeps while the flood goes on.
    limits.pollWindow = std::chrono::seconds(1);
    LoopRun run(owner, limits);
    UniqueFd flooding = run.connect(1000);
    Flood flood(flooding.get(), frames(kFlood, 4096, FLAG_ONEWAY), frames(kLast, 1, FLAG_ONEWAY));
    flood.prefill();
    run.start();
    flood.start();
    // The due work counted is what ran after the flood's first dispatch.
    const auto duringFlood = [](const std::vector<Entry>& log) {
      size_t runs = 0;
      bool started = false;
      for (const Entry& entry : log) {
        started = started || (entry.kind == Entry::kDispatch && entry.code == kFlood);
        runs += started && entry.kind == Entry::kIdle;
      }
      return runs;
    };
    ASSERT_TRUE(owner.waitFor([&](const auto& log) { return duringFlood(log) >= kDueRuns; }));
    flood.finish();
    ASSERT_TRUE(
        owner.waitFor([&](const auto& log) { return count(log, Entry::kDispatch, kLast) > 0; }));
    run.stop();
    // The due work ran between the flood's calls, not after them.
    const std::vector<Entry> log = owner.log();
    size_t lastFlood = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].kind == Entry::kDispatch && log[i].code == kFlood) lastFlood = i;
    }
    EXPECT_GE(duringFlood(std::vector<Entry>(log.begin(),
                                             log.begin() + static_cast<std::ptrdiff_t>(lastFlood))),
              kDueRuns);
  }
}

TEST(EventLoopTest, OnlyAnIncompleteFrameIsClosedByTheFrameTimeout) {
  struct Case {
    const char* name;
    Bytes sent;
    bool closed;
    size_t replies;  // read once the pending call is answered, when open
  };
  const Bytes later = frames(kLater, 1);
  const std::vector<Case> cases = {
      {"whole frames behind its own pending call", join(later, frames(kAnswered, 3)), false, 4},
      {"a pending call alone", later, false, 1},
      {"half a frame behind its own pending call", join(later, halfFrame()), true, 0},
      {"half a frame behind an answered call", join(frames(kAnswered, 1), halfFrame()), true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder owner;
    EventLoop::Limits limits;
    limits.frameTimeout = std::chrono::milliseconds(50);
    LoopRun run(owner, limits);
    UniqueFd tested = run.connect(1000);
    // Sent after the tested connection's bytes: its half frame has waited
    // less long than anything the tested connection sent when it is closed.
    UniqueFd reference = run.connect(3000);
    ASSERT_EQ(sendAll(tested.get(), c.sent.data(), c.sent.size()), OK);
    const Bytes half = halfFrame();
    ASSERT_EQ(sendAll(reference.get(), half.data(), half.size()), OK);
    run.start();
    ASSERT_TRUE(owner.waitFor([](const auto& log) { return count(log, Entry::kDispatch) > 0; }));
    const uint64_t id = dispatches(owner.log()).front().connection;
    const auto closed = [](const std::vector<Entry>& log, uint64_t connection) {
      for (const Entry& entry : log) {
        if (entry.kind == Entry::kClosed && entry.connection == connection) return true;
      }
      return false;
    };
    if (c.closed) {
      EXPECT_TRUE(owner.waitFor([&](const auto& log) { return closed(log, id); }));
      continue;
    }
    ASSERT_TRUE(owner.waitFor([](const auto& log) { return count(log, Entry::kClosed) > 0; }));
    EXPECT_FALSE(closed(owner.log(), id));
    // Still served: the pending call's answer comes, then the frames behind.
    Parcel answer;
    answer.writeInt32(static_cast<int32_t>(kLater));
    run.loop().post(id, OK, std::move(answer));
    std::vector<int32_t> codes;
    for (size_t i = 0; i < c.replies; ++i) {
      Frame reply;
      ASSERT_TRUE(receiveReply(tested.get(), &reply));
      codes.push_back(reply.parcel.readInt32());
    }
    EXPECT_EQ(codes.empty() ? -1 : codes.front(), static_cast<int32_t>(kLater));
    run.stop();
    EXPECT_FALSE(closed(owner.log(), id));
  }
}

}  // namespace
}  // namespace vornix
