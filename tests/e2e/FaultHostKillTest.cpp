// A service host killed with SIGKILL while clients flood it with calls:
// every call that was pending fails with DEAD_OBJECT, so does every later
// one, nothing hangs, the tool's own pending call ends with its failure
// diagnostic, and the service manager forgets the host's names while the
// other hosts' stay. A client's death recipients hear of the kill, and one
// given after it at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "Clients.h"
#include "Expect.h"
#include "Probes.h"
#include "Wire.h"
#include "vornix/IServiceManager.h"

namespace vornix::test {
namespace {

constexpr char kFloodDescriptor[] = "vornix.test.IFlood";
// Calls each flooding thread makes after its first failure.
constexpr uint32_t kLaterCalls = 25;
// Successful calls every thread must have made before the host is stopped.
constexpr uint64_t kWarmCalls = 50;

// One flooding thread's account of its calls.
struct Slot {
  std::atomic<int> inCall{0};
  std::atomic<uint64_t> answered{0};
  std::atomic<uint64_t> wrongAnswers{0};
  std::atomic<int> firstFailure{OK};
  std::atomic<uint32_t> laterCalls{0};
  std::atomic<uint32_t> laterNotDead{0};
  std::atomic<int> finished{0};
};

// Flooders: single-threaded processes, and processes whose threads share
// one connection (the pool is process-wide), so that calls wait in the
// connection's queue as well as on the wire.
constexpr std::array<int, 5> kThreadsPerClient{1, 1, 1, 4, 2};
constexpr size_t kSlots = 9;
struct Board {
  std::array<Slot, kSlots> slots;
};

void flood(const sp<IBinder>& service, Slot& slot, int32_t seed) {
  const Clock::time_point giveUp = Clock::now() + milliseconds{45000};
  for (int32_t i = 0;; ++i) {
    Parcel data, reply;
    data.writeInterfaceToken(String16(kFloodDescriptor));
    data.writeInt32(seed + i);
    slot.inCall = 1;
    const status_t status = service->sendTransaction(1, data, &reply, 0);
    slot.inCall = 0;
    if (status != OK) {
      slot.firstFailure = status;
      break;
    }
    ++slot.answered;
    if (!reply.enforceInterface(String16(kFloodDescriptor)) || reply.readInt32() != seed + i) {
      ++slot.wrongAnswers;
    }
    if (Clock::now() >= giveUp) break;
  }
  for (uint32_t i = 0; i < kLaterCalls; ++i) {
    Parcel data, reply;
    data.writeInterfaceToken(String16(kFloodDescriptor));
    ++slot.laterCalls;
    if (service->sendTransaction(1, data, &reply, 0) != DEAD_OBJECT) ++slot.laterNotDead;
  }
  slot.finished = 1;
}

int floodClient(const sp<IServiceManager>& sm, Slot* slots, int threads) {
  if (!sm) return 3;
  sp<IBinder> service = sm->lookupService(String16("flood"));
  if (!service) return 4;
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] { flood(service, slots[t], (t + 1) * 1000000); });
  }
  for (std::thread& worker : workers) worker.join();
  return 0;
}

TEST(FaultHostKill, PendingAndLaterCallsFailWithDeadObjectAndNamesAreDropped) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  // A bystander host in another process, whose names must stay.
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
  const Outcome before = platform.vornix({"list"});
  ASSERT_EQ(before.exitStatus, 0) << testing::PrintToString(before);

  Shared<Board> board;
  ASSERT_TRUE(board);
  Pipe entered, release;
  Child host;
  ASSERT_TRUE(
      startHost(host, platform.socketPath(),
                {{"flood", sp<EchoService>::make(kFloodDescriptor)},
                 {"stall", sp<StallService>::make(entered.write.get(), release.read.get())}}));

  std::vector<Client> clients(kThreadsPerClient.size());
  size_t firstSlot = 0;
  for (size_t c = 0; c < clients.size(); ++c) {
    Slot* slots = &board->slots[firstSlot];
    const int threads = kThreadsPerClient[c];
    ASSERT_TRUE(clients[c].start(platform.socketPath(), [&](const sp<IServiceManager>& sm) {
      return floodClient(sm, slots, threads);
    }));
    firstSlot += static_cast<size_t>(threads);
  }
  ASSERT_EQ(firstSlot, kSlots);

  ASSERT_TRUE(eventually(
      [&] {
        for (const Slot& slot : board->slots) {
          if (slot.answered < kWarmCalls) return false;
        }
        return true;
      },
      milliseconds{20000}))
      << "the flooders did not get going\n"
      << platform.logs();

  // The tool's call wedges the host inside a transaction; from then on every
  // flooding thread's call stays pending.
  Outcome pendingCall;
  std::thread tool([&] {
    pendingCall = platform.vornix({"call", "stall", "1", "i32", "7"}, milliseconds{20000});
  });
  const bool stalled = readByte(entered.read.get(), milliseconds{10000});
  const bool allPending = stalled && eventually(
                                         [&] {
                                           for (const Slot& slot : board->slots) {
                                             if (slot.inCall == 0) return false;
                                           }
                                           return true;
                                         },
                                         milliseconds{10000});
  host.kill();
  tool.join();
  ASSERT_TRUE(stalled) << "the tool's call never reached the service";
  EXPECT_TRUE(allPending) << "not every flooding thread had a call pending when the host died";

  EXPECT_FALSE(pendingCall.timedOut) << testing::PrintToString(pendingCall);
  EXPECT_EQ(pendingCall.exitStatus, 10) << testing::PrintToString(pendingCall);
  EXPECT_EQ(pendingCall.out, resultLine(Parcel()));
  EXPECT_EQ(pendingCall.err, "vornix: Transaction failed: DEAD_OBJECT\n");

  uint64_t answered = 0;
  for (size_t c = 0; c < clients.size(); ++c) {
    EXPECT_EQ(clients[c].wait(), 0) << "flooding client " << c << " hung or failed";
  }
  for (size_t s = 0; s < kSlots; ++s) {
    const Slot& slot = board->slots[s];
    SCOPED_TRACE("flooding thread " + std::to_string(s));
    EXPECT_EQ(slot.finished, 1);
    EXPECT_EQ(slot.wrongAnswers, 0u);
    EXPECT_STREQ(statusToString(slot.firstFailure), "DEAD_OBJECT");
    EXPECT_EQ(slot.laterCalls, kLaterCalls);
    EXPECT_EQ(slot.laterNotDead, 0u);
    answered += slot.answered;
  }
  RecordProperty("calls_answered_before_the_kill", std::to_string(answered));
  std::printf("%zu flooding threads in %zu processes: %llu calls answered, then every pending and "
              "later call DEAD_OBJECT\n",
              kSlots, kThreadsPerClient.size(), static_cast<unsigned long long>(answered));

  // The host's names go with its connection to the manager; the bystander's stay.
  EXPECT_TRUE(waitForName(platform.socketPath(), "flood", false)) << platform.logs();
  EXPECT_TRUE(waitForName(platform.socketPath(), "stall", false)) << platform.logs();
  EXPECT_EQ(platform.vornix({"list"}).out, before.out);
  const Outcome later = platform.vornix({"call", "flood", "1", "i32", "1"});
  EXPECT_EQ(later.exitStatus, 10) << testing::PrintToString(later);
  EXPECT_EQ(later.err, "vornix: Service flood does not exist\n");
  EXPECT_EQ(platform.vornix({"call", "math", "1", "i32", "2", "i32", "3"}).exitStatus, 0);
}

// Tells of a death with a byte on a pipe, for the test to wait on; given a
// `release` pipe, it then holds the watcher's thread until a byte comes.
class PipeRecipient : public DeathRecipient {
 public:
  explicit PipeRecipient(int fd, int release = -1) : fd_(fd), release_(release) {}
  void onBinderDied(const sp<IBinder>&) override {
    writeByte(fd_);
    if (release_ >= 0) readByte(release_, milliseconds{10000});
  }

 private:
  int fd_;       // the pipe's write end, which outlives the recipient
  int release_;  // the read end of the test's release pipe, or -1
};

TEST(FaultHostKill, DeathRecipientsAreToldOfTheKillAndLateOnesAtOnce) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  Child host;
  ASSERT_TRUE(startHost(host, platform.socketPath(),
                        {{"mortal", sp<EchoService>::make("vornix.test.IMortal")}}));
  Pipe before, after, release;
  sp<IServiceManager> manager = inProcessManager(platform.socketPath());
  ASSERT_TRUE(manager);
  sp<IBinder> service = manager->lookupService(String16("mortal"));
  ASSERT_TRUE(service);
  const long threadsBefore = threads(::getpid());
  ASSERT_EQ(service->addDeathRecipient(sp<PipeRecipient>::make(before.write.get())), OK);

  host.kill();
  EXPECT_TRUE(readByte(before.read.get(), milliseconds{10000})) << "not told of the kill";
  // The failed call drops the connection: the late recipient finds nobody
  // at the endpoint.
  {
    Parcel request, reply;  // a reply holds the context it was received in
    EXPECT_EQ(service->sendTransaction(1, request, &reply, 0), DEAD_OBJECT);
  }
  ASSERT_EQ(
      service->addDeathRecipient(sp<PipeRecipient>::make(after.write.get(), release.read.get())),
      OK);
  ASSERT_TRUE(readByte(after.read.get(), milliseconds{10000}))
      << "a recipient given after the death was not told";

  // The notice being told then holds the last reference to the binder, and
  // through it to its context: they go on the watcher's thread, which ends.
  service.clear();
  manager.clear();
  writeByte(release.write.get());
  EXPECT_TRUE(eventually([&] { return threads(::getpid()) == threadsBefore; }, milliseconds{10000}))
      << "the death watcher's thread outlived its context";
}

}  // namespace
}  // namespace vornix::test
