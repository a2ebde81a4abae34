// The service manager's resources under churn and crowds: registrations
// made and dropped by the ten thousand leave its memory and descriptors
// where they were; a thousand idle connections neither stop it serving nor
// use up its descriptors, and each is answered; connections past
// --max-connections are closed at once while the clients it has keep
// working.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "Clients.h"
#include "Expect.h"
#include "Probes.h"
#include "Wire.h"
#include "vornix/IServiceManager.h"

namespace vornix::test {
namespace {

constexpr int kWarmUpCycles = 1000;
constexpr int kCycles = 10000;
constexpr int kWarmUpHosts = 5;
constexpr int kHosts = 50;
constexpr int kNamesPerHost = 20;
// Allocator slack: the manager's heap may settle a few pages differently.
constexpr long kRssSlackKiB = 512;

// Registers and unregisters a name `cycles` times, each time a new name.
int registerCycles(const sp<IServiceManager>& sm, int first, int cycles) {
  ServiceRuntime runtime;
  if (runtime.start({}) != OK) return 3;
  if (!sm) return 4;
  sp<LocalBinder> service = sp<EchoService>::make("vornix.test.ICycle");
  for (int i = first; i < first + cycles; ++i) {
    const String16 name(("cycle-" + std::to_string(i)).c_str());
    if (sm->addService(name, service) != OK) return 5;
    if (sm->removeService(name) != OK) return 6;
  }
  return 0;
}

// Hosts that register a batch of names and are then killed, so that the
// manager drops the names with their connections.
bool churnHosts(const std::string& socketPath, int hosts, int round) {
  for (int h = 0; h < hosts; ++h) {
    ServiceList services;
    sp<LocalBinder> echo = sp<EchoService>::make("vornix.test.IChurn");
    for (int n = 0; n < kNamesPerHost; ++n) {
      services.emplace_back(
          "churn-" + std::to_string(round) + "-" + std::to_string(h) + "-" + std::to_string(n),
          echo);
    }
    Child host;
    if (!startHost(host, socketPath, services)) return false;
    host.kill();
  }
  return true;
}

void churn(const std::string& socketPath, int cycles, int hosts, int round) {
  Client cycler;
  ASSERT_TRUE(cycler.start(socketPath, [&](const sp<IServiceManager>& sm) {
    return registerCycles(sm, round * 1000000, cycles);
  }));
  EXPECT_TRUE(churnHosts(socketPath, hosts, round));
  EXPECT_EQ(cycler.wait(milliseconds{50000}), 0) << "register/unregister cycles failed or hung";
}

TEST(ReliabilityResources, RegisterUnregisterCyclesLeaveManagerRssAndFdsFlat) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  const pid_t manager = platform.manager().pid();
  const Outcome empty = platform.vornix({"list"});
  ASSERT_EQ(empty.out, "Found 0 services:\n");

  churn(platform.socketPath(), kWarmUpCycles, kWarmUpHosts, 0);
  ASSERT_TRUE(
      eventually([&] { return platform.vornix({"list"}).out == empty.out; }, milliseconds{10000}));
  const long fdsBefore = settledFds(manager);
  const long rssBefore = residentKiB(manager);
  ASSERT_GT(fdsBefore, 0);
  ASSERT_GT(rssBefore, 0);

  churn(platform.socketPath(), kCycles, kHosts, 1);
  EXPECT_TRUE(
      eventually([&] { return platform.vornix({"list"}).out == empty.out; }, milliseconds{10000}))
      << "names outlived their hosts";
  const long fdsAfter = settledFds(manager);
  const long rssAfter = residentKiB(manager);

  std::printf("manager after %d warm-up cycles: VmRSS %ld KiB, %ld fds; after %d cycles and %d "
              "killed hosts of %d names: VmRSS %ld KiB, %ld fds\n",
              kWarmUpCycles, rssBefore, fdsBefore, kCycles, kHosts, kNamesPerHost, rssAfter,
              fdsAfter);
  RecordProperty("rss_before_kib", std::to_string(rssBefore));
  RecordProperty("rss_after_kib", std::to_string(rssAfter));
  RecordProperty("fds_before", std::to_string(fdsBefore));
  RecordProperty("fds_after", std::to_string(fdsAfter));
  EXPECT_EQ(fdsAfter, fdsBefore);
  if (!kAddressSanitized) {
    EXPECT_LE(rssAfter - rssBefore, kRssSlackKiB);
  }
  // Still serving, with names of its own uid.
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
}

constexpr int kIdleConnections = 1000;

TEST(ReliabilityResources, ThousandIdleConnectionsNeitherStopServiceNorExhaustFds) {
  raiseFdLimit();
  Platform platform;
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
  const pid_t manager = platform.manager().pid();
  const Outcome listed = platform.vornix({"list"});
  const long fdsBefore = settledFds(manager);
  const long rssBefore = residentKiB(manager);

  std::vector<WireClient> idle = connectClients(platform.socketPath(), kIdleConnections);
  ASSERT_EQ(idle.size(), size_t{kIdleConnections}) << std::strerror(errno);
  EXPECT_TRUE(eventually([&] { return openFds(manager) >= fdsBefore + kIdleConnections; },
                         milliseconds{10000}))
      << "the manager did not take every connection: " << openFds(manager);
  const long fdsHeld = openFds(manager);
  const long rssHeld = residentKiB(manager);
  EXPECT_LT(fdsHeld, softFdLimit(manager) / 2) << "the idle connections use up the manager's fds";

  // Others are served as before, through new connections.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(platform.vornix({"list"}).out, listed.out);
    EXPECT_EQ(platform.vornix({"call", "math", "1", "i32", "1", "i32", "1"}).exitStatus, 0);
  }
  // And the idle ones are real clients: all ask at once, while all stay
  // connected, and each gets the service.
  const std::vector<uint8_t> lookup = lookupFrame("echo");
  for (WireClient& client : idle) ASSERT_TRUE(client.send(lookup));
  for (size_t i = 0; i < idle.size(); ++i) {
    Frame reply;
    ASSERT_EQ(idle[i].receive(milliseconds{5000}, &reply), Answer::kReply) << "connection " << i;
    EXPECT_EQ(reply.status, OK);
    EXPECT_EQ(reply.parcel.objects().size(), 1u);
  }

  idle.clear();
  const long fdsAfter = settledFds(manager);
  std::printf("manager: %ld fds and VmRSS %ld KiB before; %ld fds and VmRSS %ld KiB with %d idle "
              "connections (soft limit %ld); %ld fds after they closed\n",
              fdsBefore, rssBefore, fdsHeld, rssHeld, kIdleConnections, softFdLimit(manager),
              fdsAfter);
  RecordProperty("rss_with_idle_kib", std::to_string(rssHeld));
  EXPECT_EQ(fdsAfter, fdsBefore);
  EXPECT_EQ(platform.vornix({"list"}).out, listed.out);
}

constexpr int kMaxConnections = 24;

// What a new connection gets for its first call: served, or refused (told
// TOO_MANY_CONNECTIONS, then closed), or neither within the bound.
enum class Fate { kServed, kRefused, kNeither };

Fate fateOf(WireClient& client) {
  switch (client.call(lookupFrame("echo"), milliseconds{5000})) {
    case Answer::kReply: return Fate::kServed;
    case Answer::kRefused:
      return client.receive(milliseconds{5000}) == Answer::kClosed ? Fate::kRefused
                                                                   : Fate::kNeither;
    default: return Fate::kNeither;
  }
}

TEST(ReliabilityResources, ConnectionsBeyondTheLimitAreRefusedAtOnce) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ready());
  Manager::Options options;
  options.extraArgs = {"--max-connections", std::to_string(kMaxConnections)};
  Manager manager(sandbox.path("sm.sock"), sandbox.path("manager.log"), options);
  ASSERT_TRUE(manager.start()) << manager.log();
  const long fdsAlone = settledFds(manager.pid());

  // Three connections the manager already has: a host's two (one for its
  // registrations, one it takes its clients' connections from) and a
  // library client's, kept between calls.
  Child host;
  ASSERT_TRUE(startHost(host, manager.socketPath(),
                        {{"echo", sp<EchoService>::make("vornix.test.IEcho")}}));
  Pipe ready, go;
  Client client;
  ASSERT_TRUE(client.start(manager.socketPath(), [&](const sp<IServiceManager>& sm) {
    ready.read.reset();
    go.write.reset();
    if (!sm || !sm->lookupService(String16("echo"))) return 3;
    writeByte(ready.write.get());
    if (!readByte(go.read.get(), milliseconds{20000})) return 4;
    for (int i = 0; i < 50; ++i) {
      sp<IBinder> echo = sm->lookupService(String16("echo"));
      Parcel request, reply;
      if (!echo || echo->sendTransaction(1, request, &reply, 0) != OK) return 5;
    }
    return 0;
  }));
  ready.write.reset();
  go.read.reset();
  ASSERT_TRUE(readByte(ready.read.get(), milliseconds{10000}));
  ASSERT_TRUE(
      eventually([&] { return openFds(manager.pid()) == fdsAlone + 3; }, milliseconds{10000}))
      << openFds(manager.pid()) << " fds, " << fdsAlone << " alone";

  // Connections are taken in the order they were made: those within the
  // limit are served, every one past it is refused at once.
  constexpr int kExtra = 10;
  const int room = kMaxConnections - 3;
  std::vector<WireClient> raw =
      connectClients(manager.socketPath(), static_cast<size_t>(room + kExtra));
  ASSERT_EQ(raw.size(), static_cast<size_t>(room + kExtra));
  int served = 0, refused = 0;
  for (int i = 0; i < room + kExtra; ++i) {
    const Fate fate = fateOf(raw[static_cast<size_t>(i)]);
    EXPECT_NE(fate, Fate::kNeither) << "connection " << i << " neither served nor refused";
    if (fate == Fate::kServed) {
      ++served;
      EXPECT_LT(i, room) << "served past the limit";
    } else if (fate == Fate::kRefused) {
      ++refused;
      EXPECT_GE(i, room) << "refused within the limit";
    }
  }
  EXPECT_EQ(served, room);
  EXPECT_EQ(refused, kExtra);
  EXPECT_EQ(openFds(manager.pid()), fdsAlone + kMaxConnections);

  // The clients it had keep working while it is full.
  writeByte(go.write.get());
  EXPECT_EQ(client.wait(), 0);
  // Room again once connections close: new clients are served.
  raw.clear();
  EXPECT_TRUE(waitForName(manager.socketPath(), "echo", true)) << manager.log();
  EXPECT_TRUE(manager.running());
}

// Out of descriptors, the manager takes each new client with a descriptor
// it holds in reserve and refuses it, rather than leave it waiting; the
// clients it has are served throughout, and it recovers once some go.
TEST(ReliabilityResources, OutOfDescriptorsRefusesNewClientsAndRecovers) {
  constexpr rlim_t kFdLimit = 48;
  constexpr int kClients = 80;
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ready());
  Manager::Options options;
  options.settings.fdLimit = kFdLimit;
  Manager manager(sandbox.path("sm.sock"), sandbox.path("manager.log"), options);
  ASSERT_TRUE(manager.start()) << manager.log();
  ASSERT_EQ(softFdLimit(manager.pid()), static_cast<long>(kFdLimit));
  Child host;
  ASSERT_TRUE(startHost(host, manager.socketPath(),
                        {{"echo", sp<EchoService>::make("vornix.test.IEcho")}}));
  const long fdsBefore = settledFds(manager.pid());

  std::vector<WireClient> raw = connectClients(manager.socketPath(), kClients);
  ASSERT_EQ(raw.size(), size_t{kClients});
  int served = 0, refused = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const Fate fate = fateOf(raw[i]);
    ASSERT_NE(fate, Fate::kNeither) << "connection " << i << " neither served nor refused";
    if (fate == Fate::kServed) {
      EXPECT_EQ(refused, 0) << "connection " << i << " served after one was refused";
      ++served;
    } else {
      ++refused;
    }
  }
  std::printf("descriptor limit %ld: %d of %d new connections served, %d refused at once\n",
              static_cast<long>(kFdLimit), served, kClients, refused);
  EXPECT_GT(served, 0);
  EXPECT_GT(refused, 0);
  // Those it took are still served while it is out of descriptors.
  for (size_t i = 0; i < static_cast<size_t>(served); i += 7) {
    EXPECT_EQ(fateOf(raw[i]), Fate::kServed) << "connection " << i;
  }
  raw.clear();
  EXPECT_TRUE(waitForName(manager.socketPath(), "echo", true)) << manager.log();
  EXPECT_EQ(settledFds(manager.pid()), fdsBefore);
  EXPECT_TRUE(manager.running());
}

}  // namespace
}  // namespace vornix::test
