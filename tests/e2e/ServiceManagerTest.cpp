// The service manager daemon as a separate process: registry life cycle,
// clients that wait for a name, clients that misbehave on the wire, start
// and stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "Clients.h"
#include "Expect.h"
#include "Memcheck.h"
#include "Probes.h"
#include "Wire.h"
#include "vornix/IServiceManager.h"

namespace vornix::test {
namespace {

TEST(ServiceManager, AServiceThatDiesIsDroppedAtOnce) {
  Platform platform;
  ASSERT_TRUE(platform.startServices({"--echo", "doomed=x.IDoomed"}, {"doomed"}))
      << platform.error();
  platform.hosts().back().kill();
  EXPECT_EQ(platform.vornix({"check", "doomed"}).out, "Service doomed: not found\n");
}

// The manager answers a waiting client when the name arrives, long before
// the client's own deadline.
TEST(ServiceManager, AWaitingClientGetsAServiceRegisteredAfterItAsked) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  const milliseconds answered = memcheck::scaled(kStartTimeout);
  Pipe waiting;
  Client client;
  ASSERT_TRUE(client.start(platform.socketPath(), [&](const sp<IServiceManager>& sm) {
    waiting.read.reset();
    if (!sm || sm->lookupService(String16("late")) != nullptr) return 3;
    writeByte(waiting.write.get());
    sp<IBinder> service;
    if (sm->waitForService(String16("late"), 6 * answered, &service) != OK || !service) return 4;
    Parcel request, reply;
    request.writeInt32(7);
    return service->sendTransaction(1, request, &reply, 0) == OK && reply.readInt32() == 7 ? 0 : 5;
  }));
  waiting.write.reset();
  // The client asks the moment it has written; a host takes far longer to
  // come up and register.
  ASSERT_TRUE(readByte(waiting.read.get(), answered));
  Child host;
  ASSERT_TRUE(startHost(host, platform.socketPath(),
                        {{"late", sp<EchoService>::make("vornix.test.ILate")}}));
  EXPECT_EQ(client.wait(answered), 0) << platform.logs();
}

// The lookup frame with `patch` applied.
std::vector<uint8_t> lookupWith(const std::function<void(std::vector<uint8_t>&)>& patch) {
  std::vector<uint8_t> frame = lookupFrame("echo");
  patch(frame);
  return frame;
}

// Calls until the socket's buffers are full both ways: the manager's unsent
// replies reach its high-water mark and it stops reading.
bool neverRead(int fd) {
  const std::vector<uint8_t> lookup = lookupFrame("echo");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  size_t sentFrames = 0;
  for (int attempt = 0; attempt < 200000; ++attempt) {
    const ssize_t n = ::send(fd, lookup.data(), lookup.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Give the manager time to drain what it can, then see whether it is
      // still taking more.
      pollfd entry{fd, POLLOUT, 0};
      if (::poll(&entry, 1, 200) == 0) return sentFrames > 0;
      continue;
    }
    if (n < 0) return false;
    if (static_cast<size_t>(n) != lookup.size()) return sentFrames > 0;  // buffers full
    ++sentFrames;
  }
  return true;
}

struct Misbehaviour {
  const char* name;
  std::function<bool(WireClient&)> act;  // false when it could not be done
  bool closedByManager;                  // else it stays connected
};

bool sends(WireClient& client, const std::vector<uint8_t>& bytes) { return client.send(bytes); }

const std::vector<uint8_t> kLookup = lookupFrame("echo");

const Misbehaviour kMisbehaviours[] = {
    {"half a header",
     [](WireClient& c) {
       return sends(c, {kLookup.begin(), kLookup.begin() + 6});
     },
     false},
    {"half a frame",
     [](WireClient& c) {
       return sends(c, {kLookup.begin(), kLookup.begin() + static_cast<long>(kLookup.size() / 2)});
     },
     false},
    {"bytes that are no frame",
     [](WireClient& c) { return sends(c, std::vector<uint8_t>(64, 0xA5)); }, true},
    {"a header announcing a payload past the limit",
     [](WireClient& c) {
       std::vector<uint8_t> header(kLookup.begin(), kLookup.begin() + kFrameHeaderSize);
       // The payload size is the header's last word, in little-endian order.
       const auto size = static_cast<uint32_t>(kMaxFramePayload + 1);
       for (size_t i = 0; i < 4; ++i) header[8 + i] = static_cast<uint8_t>(size >> (8 * i));
       return sends(c, header);
     },
     true},
    {"a reply where only transactions may come",
     [](WireClient& c) { return sends(c, lookupWith([](auto& f) { f[4] = 2; })); }, true},
    {"a payload size too small for its own fixed fields",
     [](WireClient& c) { return sends(c, lookupWith([](auto& f) { f[8] = 4; })); }, true},
    {"calls whose replies are never read", [](WireClient& c) { return neverRead(c.fd()); }, false},
    {"connected and silent", [](WireClient&) { return true; }, false},
};

// Each misbehaving client is closed, or keeps only its own connection
// waiting; the manager serves everybody else throughout, and once they go
// it holds no descriptor of theirs.
TEST(ServiceManager, KeepsServingPastMisbehavingClients) {
  Platform platform;
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
  const pid_t manager = platform.manager().pid();
  const Outcome listed = platform.vornix({"list"});
  ASSERT_EQ(listed.exitStatus, 0);
  // The manager holds the demo host's connection; the tool's have closed.
  const long baseline = settledFds(manager);
  ASSERT_GT(baseline, 0);

  std::vector<WireClient> clients;
  clients.reserve(std::size(kMisbehaviours));
  for (const Misbehaviour& m : kMisbehaviours) {
    SCOPED_TRACE(m.name);
    WireClient& client = clients.emplace_back(platform.socketPath());
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(m.act(client));
    if (m.closedByManager) {
      EXPECT_EQ(client.receive(milliseconds{5000}), Answer::kClosed);
    }
    EXPECT_EQ(platform.vornix({"check", "echo"}).out, "Service echo: found\n");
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

TEST(ServiceManager, AnswersTheDescriptorQueryAndQueriesForNothing) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  // The manager's own object is reachable as object 0 of its socket.
  std::vector<uint8_t> query;
  ASSERT_EQ(appendTransaction({ObjectId{}, DESCRIPTOR_QUERY_CODE, 0, Parcel()}, &query), OK);
  Frame answer;
  ASSERT_EQ(WireClient(platform.socketPath()).call(query, milliseconds{5000}, &answer),
            Answer::kReply);
  EXPECT_EQ(answer.status, OK);
  EXPECT_EQ(answer.parcel.readString16(), IServiceManager::descriptor());

  const sp<IServiceManager> manager = inProcessManager(platform.socketPath());
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->removeService(String16("never-registered")), NAME_NOT_FOUND);
  EXPECT_EQ(manager->lookupService(String16("")), nullptr);
  // A name with no UTF-8 form cannot be registered: the library answers
  // null itself, and refuses to register or remove it.
  sp<IBinder> found;
  EXPECT_EQ(manager->lookupService(String16(u"a\xD800"), &found), OK);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(manager->addService(String16(u"a\xD800"), nullptr), BAD_VALUE);
  EXPECT_EQ(manager->removeService(String16(u"\xDC00")), BAD_VALUE);
}

TEST(ServiceManager, ExitsCleanAtSigtermAndSigintAndRemovesItsSocket) {
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ready());
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Manager manager(sandbox.path("own/sm.sock"), sandbox.path("own.log"));
    ASSERT_TRUE(manager.start()) << manager.log();
    EXPECT_EQ(manager.stop(signal), 0);
    EXPECT_NE(::access(manager.socketPath().c_str(), F_OK), 0) << "socket left behind";
  }
}

TEST(ServiceManager, ServesASocketPassedBySocketActivation) {
  const char* activator = "/usr/bin/systemd-socket-activate";
  if (::access(activator, X_OK) != 0) GTEST_SKIP() << activator << " is not installed";
  Sandbox sandbox;
  ASSERT_TRUE(sandbox.ready());
  const std::string path = sandbox.path("activated.sock");
  Child daemon, host;
  ASSERT_TRUE(daemon.spawn({activator, {"-l", path, VORNIX_SERVICEMANAGER_BIN}, {}, {}},
                           sandbox.path("activated.log")));
  EXPECT_TRUE(eventually([&] { return runTool(sandbox.dir(), path, {"list"}).exitStatus == 0; },
                         kStartTimeout));
  EXPECT_EQ(runTool(sandbox.dir(), path, {"list"}).out, "Found 0 services:\n");
  ASSERT_TRUE(host.spawn(
      {VORNIX_DEMO_BIN, {"--echo", "via-activation=x.IA"}, {"VORNIX_SERVICE_MANAGER=" + path}, {}},
      sandbox.path("activated-host.log")));
  EXPECT_TRUE(waitForName(path, "via-activation", true));
  EXPECT_EQ(runTool(sandbox.dir(), path, {"check", "via-activation"}).out,
            "Service via-activation: found\n");
}

TEST(ServiceManagerOptions, HelpVersionAndBadOptions) {
  const struct {
    const char* binary;
    const char* name;
  } programs[] = {{VORNIX_SERVICEMANAGER_BIN, "vornix-servicemanager"},
                  {VORNIX_DEMO_BIN, "vornix-demo-services"}};
  for (const auto& program : programs) {
    const auto run = [&](const char* option) {
      return runProgram({program.binary, {option}, {}, program.name});
    };
    Outcome help = run("--help");
    EXPECT_EQ(help.exitStatus, 0) << program.name;
    EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << program.name;
    Outcome version = run("--version");
    EXPECT_EQ(version.exitStatus, 0) << program.name;
    EXPECT_EQ(version.out.rfind(std::string(program.name) + " ", 0), 0u) << program.name;
    Outcome bad = run("--bogus");
    EXPECT_EQ(bad.exitStatus, 2) << program.name;
    EXPECT_EQ(bad.err, std::string(program.name) + ": unknown option '--bogus' (try --help)\n");
  }
}

}  // namespace
}  // namespace vornix::test
