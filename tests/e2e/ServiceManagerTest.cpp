// The service manager daemon as a separate process: registry life cycle,
// hostile clients, many clients at once, start and stop.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Frame.h"
#include "Harness.h"
#include "ServiceManagerProtocol.h"
#include "Socket.h"
#include "vornix/IServiceManager.h"

namespace vornix::e2e {
namespace {

// True when the daemon closes `fd` within `boundMs` (reading what it sends).
bool closedByPeer(int fd, int boundMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  uint8_t sink[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 50) <= 0) continue;
    ssize_t got = ::recv(fd, sink, sizeof(sink), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN)) return true;
  }
  return false;
}

// Reads one whole frame from a blocking socket.
void receiveFrame(int fd, Frame* frame) {
  uint8_t header[kFrameHeaderSize];
  ASSERT_EQ(receiveAll(fd, header, sizeof(header)), OK);
  size_t payload = 0;
  ASSERT_EQ(payloadSize(header, &payload), DecodeResult::kComplete);
  std::vector<uint8_t> bytes(header, header + sizeof(header));
  bytes.resize(sizeof(header) + payload);
  ASSERT_EQ(receiveAll(fd, bytes.data() + sizeof(header), payload), OK);
  size_t consumed = 0;
  ASSERT_EQ(decodeFrame(bytes.data(), bytes.size(), frame, &consumed), DecodeResult::kComplete);
}

std::vector<uint8_t> lookupFrame(const char* name) {
  Parcel data;
  data.writeInterfaceToken(IServiceManager::descriptor());
  data.writeString16(String16(name));
  std::vector<uint8_t> frame;
  appendTransaction(ObjectId{}, servicemanager::kLookup, 0, data, &frame);
  return frame;
}

TEST(ServiceManager, AServiceThatDiesIsDroppedAtOnce) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  Background host;
  ASSERT_TRUE(host.start(VORNIX_DEMO_BIN, {"--echo", "doomed=x.IDoomed"}, {platform.environment()},
                         platform.dir() + "/host.log"));
  ASSERT_TRUE(platform.waitForService("doomed")) << platform.logs();
  ::kill(host.pid(), SIGKILL);
  host.stop();
  EXPECT_EQ(platform.vornix({"check", "doomed"}).out, "Service doomed: not found\n");
}

TEST(ServiceManager, HostileClientsAreClosedAndOthersStillServed) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  ASSERT_TRUE(platform.startServices({"--echo", "steady=x.ISteady"}, {"steady"}));

  std::vector<uint8_t> oversized = {'V', 'X', 'F', '1', 1, 0, 0, 0, 0, 0, 0x20, 0};  // 2 MiB
  std::vector<uint8_t> reply = lookupFrame("steady");
  reply[4] = 2;  // a reply where only transactions may come
  std::vector<uint8_t> truncatedObjects = lookupFrame("steady");
  truncatedObjects[8] = 4;  // payload size too small for its own fixed fields
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } hostile[] = {
      {"garbage", std::vector<uint8_t>(64, 0xAB)},
      {"a header announcing 2 MiB", oversized},
      {"a reply frame", reply},
      {"inconsistent sizes", truncatedObjects},
  };
  for (const auto& c : hostile) {
    UniqueFd socket;
    ASSERT_EQ(connectEndpoint(platform.socketPath(), &socket), OK) << c.what;
    ASSERT_EQ(sendAll(socket.get(), c.bytes.data(), c.bytes.size()), OK) << c.what;
    EXPECT_TRUE(closedByPeer(socket.get(), 5000)) << c.what;
    EXPECT_EQ(platform.vornix({"check", "steady"}).out, "Service steady: found\n") << c.what;
  }

  // A client that stops halfway through a frame keeps only its own
  // connection waiting.
  UniqueFd stalled;
  ASSERT_EQ(connectEndpoint(platform.socketPath(), &stalled), OK);
  std::vector<uint8_t> half = lookupFrame("steady");
  ASSERT_EQ(sendAll(stalled.get(), half.data(), half.size() / 2), OK);
  EXPECT_EQ(platform.vornix({"check", "steady"}).out, "Service steady: found\n");
  EXPECT_EQ(platform.vornix({"list"}).out, "Found 1 services:\n0\tsteady: [x.ISteady]\n");
}

TEST(ServiceManager, ServesManyClientsAtOnce) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  ASSERT_TRUE(platform.startServices({"--echo", "shared=x.IShared"}, {"shared"}));
  constexpr int kClients = 300;
  std::vector<UniqueFd> clients(kClients);
  const std::vector<uint8_t> request = lookupFrame("shared");
  for (auto& client : clients) {
    ASSERT_EQ(connectEndpoint(platform.socketPath(), &client), OK);
    ASSERT_EQ(sendAll(client.get(), request.data(), request.size()), OK);
  }
  // Every client gets its answer while all of them stay connected.
  for (auto& client : clients) {
    Frame frame;
    ASSERT_NO_FATAL_FAILURE(receiveFrame(client.get(), &frame));
    EXPECT_EQ(frame.status, OK);
    EXPECT_EQ(frame.parcel.objects().size(), 1u);
  }
}

TEST(ServiceManager, AnswersTheDescriptorQueryAndQueriesForNothing) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  ::setenv("VORNIX_SERVICE_MANAGER", platform.socketPath().c_str(), 1);
  sp<IServiceManager> manager = defaultServiceManager();
  ASSERT_TRUE(manager);
  // The manager's own object is reachable as object 0 of its endpoint.
  Parcel request, reply;
  std::vector<uint8_t> frame;
  ASSERT_EQ(appendTransaction(ObjectId{}, DESCRIPTOR_QUERY_CODE, 0, request, &frame), OK);
  UniqueFd socket;
  ASSERT_EQ(connectEndpoint(platform.socketPath(), &socket), OK);
  ASSERT_EQ(sendAll(socket.get(), frame.data(), frame.size()), OK);
  Frame answer;
  ASSERT_NO_FATAL_FAILURE(receiveFrame(socket.get(), &answer));
  EXPECT_EQ(answer.status, OK);
  EXPECT_EQ(answer.parcel.readString16(), IServiceManager::descriptor());

  EXPECT_EQ(manager->removeService(String16("never-registered")), NAME_NOT_FOUND);
  EXPECT_EQ(manager->lookupService(String16("")), nullptr);
  ::unsetenv("VORNIX_SERVICE_MANAGER");
}

TEST(ServiceManager, StartsOncePerPathAndRemovesItsSocketOnStop) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  Outcome second = runProgram(VORNIX_SERVICEMANAGER_BIN, "vornix-servicemanager",
                              {"--socket", platform.socketPath()}, {});
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_NE(second.err.find("in use by another process"), std::string::npos) << second.err;

  struct stat info;
  ASSERT_EQ(::stat(platform.socketPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);

  const std::string path = platform.dir() + "/own/sm.sock";
  for (int signal : {SIGTERM, SIGINT}) {
    Background daemon;
    ASSERT_TRUE(daemon.start(VORNIX_SERVICEMANAGER_BIN, {"--socket", path}, {},
                             platform.dir() + "/own.log"));
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
      UniqueFd probe;
      up = connectEndpoint(path, &probe) == OK;
      if (!up) ::poll(nullptr, 0, 10);
    }
    ASSERT_TRUE(up);
    ASSERT_EQ(::stat((platform.dir() + "/own").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    ::kill(daemon.pid(), signal);
    int status = daemon.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal;
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "socket left behind after signal " << signal;
  }
}

TEST(ServiceManager, ServesASocketPassedBySocketActivation) {
  const char* activator = "/usr/bin/systemd-socket-activate";
  if (::access(activator, X_OK) != 0) GTEST_SKIP() << activator << " is not installed";
  Platform platform;  // only for its private folder
  ASSERT_TRUE(platform.ready()) << platform.error();
  const std::string path = platform.dir() + "/activated.sock";
  Background daemon;
  ASSERT_TRUE(daemon.start(activator, {"-l", path, VORNIX_SERVICEMANAGER_BIN}, {},
                           platform.dir() + "/activated.log"));
  const std::string environment = "VORNIX_SERVICE_MANAGER=" + path;
  Outcome listed;
  for (int i = 0; i < 500; ++i) {
    listed = runProgram(VORNIX_BIN, "vornix", {"list"}, {environment});
    if (listed.exitStatus == 0) break;
    ::poll(nullptr, 0, 10);
  }
  EXPECT_EQ(listed.out, "Found 0 services:\n");
  Background host;
  ASSERT_TRUE(host.start(VORNIX_DEMO_BIN, {"--echo", "via-activation=x.IA"}, {environment},
                         platform.dir() + "/activated-host.log"));
  Outcome checked;
  for (int i = 0; i < 500; ++i) {
    checked = runProgram(VORNIX_BIN, "vornix", {"check", "via-activation"}, {environment});
    if (checked.out == "Service via-activation: found\n") break;
    ::poll(nullptr, 0, 10);
  }
  EXPECT_EQ(checked.out, "Service via-activation: found\n");
}

TEST(ServiceManagerOptions, HelpVersionAndBadOptions) {
  const struct {
    const char* binary;
    const char* name;
  } programs[] = {{VORNIX_SERVICEMANAGER_BIN, "vornix-servicemanager"},
                  {VORNIX_DEMO_BIN, "vornix-demo-services"}};
  for (const auto& program : programs) {
    Outcome help = runProgram(program.binary, program.name, {"--help"}, {});
    EXPECT_EQ(help.exitStatus, 0) << program.name;
    EXPECT_EQ(help.out.rfind("Usage: ", 0), 0u) << program.name;
    Outcome version = runProgram(program.binary, program.name, {"--version"}, {});
    EXPECT_EQ(version.exitStatus, 0) << program.name;
    EXPECT_EQ(version.out.rfind(std::string(program.name) + " ", 0), 0u) << program.name;
    Outcome bad = runProgram(program.binary, program.name, {"--bogus"}, {});
    EXPECT_EQ(bad.exitStatus, 2) << program.name;
    EXPECT_EQ(bad.err, std::string(program.name) + ": unknown option '--bogus' (try --help)\n");
  }
}

}  // namespace
}  // namespace vornix::e2e
