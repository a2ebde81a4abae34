// A service that never answers does not stop the manager, nor the services
// of other processes, from answering everybody else; in a host that serves
// on several threads, nor the other services of its own process. (Clients
// that misbehave on the wire: ServiceManagerTest.)
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "Clients.h"
#include "Expect.h"
#include "Wire.h"
#include "vornix/IServiceManager.h"

namespace vornix::test {
namespace {

// What still works for others: the tool against the manager and against
// services in other processes.
struct Served {
  std::vector<std::string> args;
  std::string out;
};

std::vector<Served> othersStillServed() {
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
  for (const Served& expected : othersStillServed()) {
    const Outcome outcome = platform.vornix(expected.args, milliseconds{8000});
    SCOPED_TRACE(expected.args[0] + " " + expected.args[1]);
    EXPECT_EQ(outcome.exitStatus, 0) << testing::PrintToString(outcome);
    EXPECT_EQ(outcome.out, expected.out);
  }
}

// A library client in its own process: the whole registry, then each
// service's descriptor, from a process that is not wedged.
int enumerateAndQuery(const sp<IServiceManager>& sm, const std::vector<std::string>& skip) {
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
  Child stallHost;
  ASSERT_TRUE(
      startHost(stallHost, platform.socketPath(),
                {{"stall", sp<StallService>::make(entered.write.get(), release.read.get())}}));

  // A library client, forked before any thread starts; it begins when told.
  Pipe go;
  Client libraryClient;
  ASSERT_TRUE(libraryClient.start(platform.socketPath(), [&](const sp<IServiceManager>& sm) {
    go.write.reset();
    if (!readByte(go.read.get(), milliseconds{20000})) return 2;
    return enumerateAndQuery(sm, {"stall"});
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
  stallHost.kill();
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
  EXPECT_TRUE(waitForName(platform.socketPath(), "stall", false));
}

TEST(FaultStall, AHostOnTwoThreadsAnswersItsOtherServiceWhileOneCallIsHeld) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  Pipe entered, release;
  ServiceRuntime::Options twoThreads;
  twoThreads.threads = 2;
  Child host;
  ASSERT_TRUE(startHost(host, platform.socketPath(),
                        {{"stall", sp<StallService>::make(entered.write.get(), release.read.get())},
                         {"echo", sp<EchoService>::make("vornix.test.IEcho")}},
                        std::nullopt, twoThreads));

  Outcome held;
  std::thread caller([&] { held = platform.vornix({"call", "stall", "1"}, milliseconds{20000}); });
  const bool stalled = readByte(entered.read.get(), milliseconds{10000});
  // Over its own connection, so on the other thread of the host.
  const Outcome echoed =
      stalled ? platform.vornix({"call", "echo", "1", "i32", "7"}, milliseconds{8000}) : Outcome{};
  writeByte(release.write.get());
  caller.join();
  ASSERT_TRUE(stalled) << "no call reached the stalling service\n" << platform.logs();
  Parcel echo;
  echo.writeInterfaceToken(String16("vornix.test.IEcho"));
  echo.writeInt32(7);
  expectOutcome(echoed, {resultLine(echo), "", 0});
  // Released, the held call answers too.
  expectOutcome(held, {resultLine(Parcel()), "", 0});
}

// A host stopped with SIGSTOP: a call to it ends at its deadline, and the
// listing, which needs nothing from the host but a connection, is whole.
TEST(FaultStall, StoppedHostCostsACallItsDeadline) {
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  ASSERT_TRUE(platform.startServices({"--count", "1000", "--prefix", "n"}, {"n0", "n999"}))
      << platform.error();
  Child& host = platform.hosts().back();
  host.signal(SIGSTOP);
  const ToolRun shortDeadline{{"VORNIX_CALL_TIMEOUT=0.5"}, {}};
  const milliseconds bound{500 + 4500};

  Clock::time_point started = Clock::now();
  const Outcome call = platform.vornix({"call", "n0", "1", "i32", "7"}, bound, shortDeadline);
  // Figures for docs/RELIABILITY.md, not conditions.
  std::printf("stopped host: call failed after %ld ms\n", elapsedMs(started));
  started = Clock::now();
  const Outcome list = platform.vornix({"list"}, bound, shortDeadline);
  std::printf("stopped host: list of 1000 ended after %ld ms\n", elapsedMs(started));
  host.signal(SIGCONT);

  expectOutcome(call, {resultLine(Parcel()), "vornix: Transaction failed: TIMED_OUT\n", 10});
  EXPECT_EQ(list.exitStatus, 0) << testing::PrintToString(list);
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.out.rfind("Found 1000 services:\n0\tn0: [vornix.demo.IEcho]\n", 0), 0u);
  EXPECT_NE(list.out.find("\n999\tn999: [vornix.demo.IEcho]\n"), std::string::npos);
}

}  // namespace
}  // namespace vornix::test
