// A service that never answers, and clients of the service manager that
// misbehave on the wire: neither stops the manager, nor the services of
// other processes, from answering everybody else.
#include <gtest/gtest.h>

#include <thread>

#include "Harness.h"
#include "reliability/Support.h"

namespace vornix::e2e {
namespace {

using namespace reliability;

// What still works for others: the tool against the manager and against
// services in other processes.
struct Expected {
  std::vector<std::string> args;
  std::string out;
};

std::vector<Expected> othersStillServed() {
  Parcel sum;
  sum.writeInt32(5);
  Parcel upper;
  upper.writeString16(String16("QUIET"));
  return {
      {{"check", "stall"}, "Service stall: found\n"},
      {{"check", "echo"}, "Service echo: found\n"},
      {{"check", "absent"}, "Service absent: not found\n"},
      {{"call", "math", "1", "i32", "2", "i32", "3"}, resultLine(sum)},
      {{"call", "math", "2", "s16", "quiet"}, resultLine(upper)},
  };
}

void expectServed(const Platform& platform) {
  for (const Expected& expected : othersStillServed()) {
    const Outcome outcome = platform.vornix(expected.args, milliseconds{8000});
    SCOPED_TRACE(expected.args[0] + " " + expected.args[1]);
    EXPECT_EQ(outcome.exitStatus, 0) << testing::PrintToString(outcome);
    EXPECT_EQ(outcome.out, expected.out);
  }
}

// A library client in its own process: the whole registry, then each
// service's descriptor, from a process that is not wedged.
int enumerateAndQuery(const std::string& socketPath, const std::vector<std::string>& skip) {
  ::setenv("VORNIX_SERVICE_MANAGER", socketPath.c_str(), 1);
  sp<IServiceManager> sm = defaultServiceManager();
  if (!sm) return 3;
  const Vector<String16> names = sm->enumerateServices();
  if (names.size() != 4) return 4;  // echo, math, blank, stall
  for (const String16& name16 : names) {
    std::string name;
    for (char16_t unit : name16.view()) name += static_cast<char>(unit);
    bool skipped = false;
    for (const std::string& s : skip) skipped = skipped || s == name;
    if (skipped) continue;
    sp<IBinder> service = sm->lookupService(name16);
    if (!service) return 5;
    Parcel request, reply;
    if (service->sendTransaction(DESCRIPTOR_QUERY_CODE, request, &reply, 0) != OK) return 6;
  }
  return 0;
}

TEST(FaultStall, ServiceThatNeverAnswersDoesNotStopOthers) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
  Pipe entered, release;
  Forked stallHost;
  ASSERT_TRUE(
      startHost(stallHost, platform.socketPath(),
                {{"stall", sp<StallService>::make(entered.write.get(), release.read.get())}}));

  // A library client, forked before any thread starts; it begins when told.
  Pipe go;
  Forked libraryClient;
  ASSERT_TRUE(libraryClient.start([&] {
    go.write.reset();
    if (!readByte(go.read.get(), milliseconds{20000})) return 2;
    return enumerateAndQuery(platform.socketPath(), {"stall"});
  }));
  go.read.reset();

  // Two callers wedged on the service: one inside it, one queued behind.
  Outcome first, second;
  std::thread callers([&] {
    std::thread other([&] {
      second = platform.vornix({"call", "stall", "2"}, milliseconds{30000});
    });
    first = platform.vornix({"call", "stall", "1"}, milliseconds{30000});
    other.join();
  });
  const bool stalled = readByte(entered.read.get(), milliseconds{10000});
  if (stalled) {
    expectServed(platform);
    writeByte(go.write.get());
    EXPECT_EQ(libraryClient.wait(), 0) << "a library client was held up by the stalled service";
  }
  stallHost.kill(SIGKILL);
  callers.join();
  ASSERT_TRUE(stalled) << "no call reached the stalling service\n" << platform.logs();
  // The call inside the service fails with DEAD_OBJECT; the one queued
  // behind it fails too, at whichever step it was waiting (its descriptor
  // query, which makes the service look absent, or its call).
  const std::string deadCall = "vornix: Transaction failed: DEAD_OBJECT\n";
  const std::string absent = "vornix: Service stall does not exist\n";
  int inside = 0;
  for (const Outcome* outcome : {&first, &second}) {
    EXPECT_FALSE(outcome->timedOut) << testing::PrintToString(*outcome);
    EXPECT_EQ(outcome->exitStatus, 10) << testing::PrintToString(*outcome);
    EXPECT_TRUE(outcome->err == deadCall || outcome->err == absent) << outcome->err;
    inside += outcome->err == deadCall ? 1 : 0;
  }
  EXPECT_GE(inside, 1);
  EXPECT_TRUE(waitForCheck(platform.socketPath(), "stall", false));
}

// Raw clients of the manager that break the protocol or never read.
enum class Misbehaviour { kHalfAHeader, kGarbage, kOversizedFrame, kNeverReads, kSilent };

struct MisbehaviourCase {
  const char* name;
  Misbehaviour kind;
  bool closedByManager;  // the manager ends the connection on its own
};

const MisbehaviourCase kMisbehaviours[] = {
    {"half a header", Misbehaviour::kHalfAHeader, false},
    {"bytes that are no frame", Misbehaviour::kGarbage, true},
    {"a header announcing 64 MiB", Misbehaviour::kOversizedFrame, true},
    {"calls whose replies are never read", Misbehaviour::kNeverReads, false},
    {"connected and silent", Misbehaviour::kSilent, false},
};

// Sends what the misbehaving client sends; false when sending failed.
bool misbehave(int fd, Misbehaviour kind) {
  const std::vector<uint8_t> lookup = lookupFrame("echo");
  switch (kind) {
    case Misbehaviour::kHalfAHeader:
      return sendBytes(fd, std::vector<uint8_t>(lookup.begin(), lookup.begin() + 6));
    case Misbehaviour::kGarbage: return sendBytes(fd, std::vector<uint8_t>(64, 0xA5));
    case Misbehaviour::kOversizedFrame: {
      std::vector<uint8_t> header(lookup.begin(), lookup.begin() + kFrameHeaderSize);
      // The payload size is the header's last word, in little-endian order.
      const uint32_t size = 64u << 20;
      for (size_t i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(size >> (8 * i));
      return sendBytes(fd, header);
    }
    case Misbehaviour::kNeverReads: {
      // Calls until the socket's buffers are full both ways: the manager's
      // unsent replies reach its high-water mark and it stops reading.
      const int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      size_t sentFrames = 0;
      for (int attempt = 0; attempt < 200000; ++attempt) {
        const ssize_t n = ::send(fd, lookup.data(), lookup.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          // Give the manager time to drain what it can, then see whether it
          // is still taking more.
          pollfd entry{fd, POLLOUT, 0};
          if (::poll(&entry, 1, 200) == 0) return sentFrames > 0;
          continue;
        }
        if (n < 0) return false;
        if (static_cast<size_t>(n) != lookup.size())
          return sentFrames > 0;  // partial: buffers full
        ++sentFrames;
      }
      return true;
    }
    case Misbehaviour::kSilent: return true;
  }
  return false;
}

TEST(FaultStall, ManagerKeepsServingPastMisbehavingClients) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
  const pid_t manager = listenerPid(platform.socketPath());
  ASSERT_GT(manager, 0);
  const Outcome listed = platform.vornix({"list"});
  ASSERT_EQ(listed.exitStatus, 0);
  // The manager holds the demo host's connection; the tool's have closed.
  const long baseline = settledFds(manager);
  ASSERT_GT(baseline, 0);

  std::vector<Fd> clients;
  for (const MisbehaviourCase& c : kMisbehaviours) {
    SCOPED_TRACE(c.name);
    Fd fd = connectTo(platform.socketPath());
    ASSERT_TRUE(fd);
    EXPECT_TRUE(misbehave(fd.get(), c.kind));
    clients.push_back(std::move(fd));
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    const MisbehaviourCase& c = kMisbehaviours[i];
    if (!c.closedByManager) continue;
    SCOPED_TRACE(c.name);
    // Closed: the stream ends (after nothing, or after replies it asked for).
    EXPECT_EQ(awaitAnswer(clients[i].get(), milliseconds{5000}), Answer::kClosed);
  }

  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(platform.vornix({"list"}, milliseconds{8000}).out, listed.out);
    EXPECT_EQ(platform.vornix({"call", "echo", "1", "i32", "9"}).exitStatus, 0);
  }

  clients.clear();
  EXPECT_TRUE(eventually([&] { return openFds(manager) == baseline; }, milliseconds{10000}))
      << "the manager kept descriptors of closed clients: " << openFds(manager) << " open, "
      << baseline << " before";
  EXPECT_EQ(platform.vornix({"list"}).out, listed.out);
}

}  // namespace
}  // namespace vornix::e2e
