// The service manager killed with SIGKILL and started again on the same
// path: while it is down every client fails at once with status 20 (its
// socket file is stale, not gone; every command against a stale socket is
// ToolCheckTest's no-manager table); once it is back the running hosts
// register again by themselves. Also: a second manager started on a live
// one's path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "Expect.h"
#include "Wire.h"
#include "vornix/IServiceManager.h"

namespace vornix::test {
namespace {

// Generous: a client that waits on a dead manager is caught, not a slow one.
constexpr milliseconds kHangBound{8000};

bool isSocket(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

using FaultManagerRestart = PlatformTest;

TEST_F(FaultManagerRestart, HostsRegisterAgainAfterEachRestartWithoutBeingRestarted) {
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
  ASSERT_TRUE(platform.startServices({"--count", "40", "--prefix", "bulk"}, {"bulk0", "bulk39"}))
      << platform.error();
  ASSERT_TRUE(platform.startServices({"--echo", "solo=vornix.test.ISolo"}, {"solo"}))
      << platform.error();
  constexpr size_t kNames = 3 + 40 + 1;
  const std::string complete = platform.vornix({"list"}).out;
  ASSERT_EQ(complete.rfind("Found " + std::to_string(kNames) + " services:\n", 0), 0u) << complete;
  std::vector<pid_t> hostPids;
  for (const Child& host : platform.hosts()) hostPids.push_back(host.pid());

  // Several outages in a row: the hosts' retry state must come back to rest
  // after each one.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("outage " + std::to_string(round));
    platform.manager().kill();
    EXPECT_TRUE(isSocket(platform.socketPath())) << "SIGKILL leaves the socket file behind";
    expectOutcome(platform.vornix({"list"}, kHangBound), {"", kNoManager, 20});
    for (Child& host : platform.hosts())
      EXPECT_TRUE(host.running()) << "a host ended with its manager";

    ASSERT_TRUE(platform.manager().start()) << platform.logs();
    const Clock::time_point restarted = Clock::now();
    EXPECT_TRUE(
        eventually([&] { return platform.vornix({"list"}).out == complete; }, milliseconds{15000}))
        << "the hosts did not all register again:\n"
        << platform.vornix({"list"}).out << platform.logs();
    std::printf("outage %d: all %zu names back %ld ms after the manager listened again\n", round,
                kNames, elapsedMs(restarted));
    for (size_t i = 0; i < platform.hosts().size(); ++i) {
      EXPECT_TRUE(platform.hosts()[i].running());
      EXPECT_EQ(platform.hosts()[i].pid(), hostPids[i]);
    }
    const Outcome call = platform.vornix({"call", "math", "1", "i32", "40", "i32", "2"});
    EXPECT_EQ(call.exitStatus, 0) << testing::PrintToString(call);
    Parcel sum;
    sum.writeInt32(42);
    EXPECT_EQ(call.out, resultLine(sum));
  }
}

TEST_F(FaultManagerRestart, StaleSocketFailsClientsAtOnceAndIsReplaced) {
  ASSERT_TRUE(platform.startServices({"--echo", "echo=vornix.demo.IEcho"}, {"echo"}))
      << platform.error();
  platform.manager().kill();
  ASSERT_TRUE(isSocket(platform.socketPath()));

  expectOutcome(platform.vornix({"check", "echo"}, kHangBound), {"", kNoManager, 20});
  // The library itself: defaultServiceManager() gives null, at once. The
  // process-wide default: a process of its own.
  Child client;
  ASSERT_TRUE(client.fork([&] {
    ::setenv("VORNIX_SERVICE_MANAGER", platform.socketPath().c_str(), 1);
    return defaultServiceManager() ? 1 : 0;
  }));
  EXPECT_EQ(client.wait(kHangBound), 0)
      << "defaultServiceManager() hung on a stale socket or returned a manager";

  ASSERT_TRUE(platform.manager().start()) << "a new manager must replace the stale socket:\n"
                                          << platform.logs();
  EXPECT_TRUE(platform.waitForService("echo")) << platform.logs();
}

TEST_F(FaultManagerRestart, SecondManagerOnALivePathIsRefusedAndTheFirstKeepsServing) {
  ASSERT_TRUE(platform.startServices({"--echo", "echo=vornix.demo.IEcho"}, {"echo"}))
      << platform.error();
  struct stat original;
  ASSERT_EQ(::stat(platform.socketPath().c_str(), &original), 0);

  const Outcome second = runProgram(
      {VORNIX_SERVICEMANAGER_BIN, {"--socket", platform.socketPath()}, {}, "vornix-servicemanager"},
      kHangBound);
  EXPECT_EQ(second.exitStatus, 1) << testing::PrintToString(second);
  EXPECT_NE(second.err.find("in use by another process"), std::string::npos) << second.err;

  struct stat now;
  ASSERT_EQ(::stat(platform.socketPath().c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, original.st_ino) << "the refused manager replaced the live socket";
  EXPECT_EQ(listenerPid(platform.socketPath()), platform.manager().pid());
  EXPECT_EQ(platform.vornix({"check", "echo"}).out, "Service echo: found\n");
}

}  // namespace
}  // namespace vornix::test
