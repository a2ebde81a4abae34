// vornix-load: P client processes, started at one instant, each making K
// lookups of a service at one service manager, each followed by the
// service's descriptor query at its host: 2 x P x K round trips. Reports
// round trips, failures and round trips per second; with --peer, also the
// same number of round trips against a private dbus-daemon, and the ratio.
// With --host-calls each iteration is instead one call to the service at its
// host, so that the host's throughput on --host-threads threads is what is
// measured: by the demo host's echo, or with --call-sleep by a service of
// the load tool's own whose calls wait before they answer.
//
// It starts a private service manager and demo host in a temporary folder
// unless --socket names a running manager. Exit status: 0 when every call
// succeeded, 1 when any failed, 2 for a bad command line, 3 when the
// platform or the peer could not be started.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Load.h"
#include "Probes.h"
#include "Sandbox.h"
#include "Services.h"
#include "Wire.h"
#include "vornix/IBinder.h"
#include "vornix/IServiceManager.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"
#ifdef VORNIX_LOAD_PEER
#include "PeerBus.h"
#endif

namespace {

using vornix::load::Client;
using vornix::load::ClientCounts;
using vornix::load::RunResult;

constexpr char kName[] = "vornix-load";

struct Options {
  int processes = 16;
  uint64_t calls = 500;
  bool peer = false;
  // Both round trips of an iteration go to the manager: two lookups.
  bool managerOnly = false;
  // One round trip an iteration, a call to the service at its host.
  bool hostCalls = false;
  // The host's threads for calls; 0 leaves the host's own default.
  uint64_t hostThreads = 0;
  // With hostCalls: the load tool hosts the service itself, and each call
  // sleeps this long first; zero for the demo host's echo.
  std::chrono::microseconds callSleep{0};
  std::string socket;
  std::string service = "echo";
  std::string descriptor = "vornix.demo.IEcho";
  std::string managerBin = VORNIX_SERVICEMANAGER_BIN;
  std::string hostBin = VORNIX_DEMO_BIN;
  std::chrono::seconds bound{600};
};

void printHelp() {
  std::printf(
      "Usage: %s [--processes P] [--calls K] [--peer] [--socket PATH]\n"
      "       %s --host-calls [--host-threads N] [--call-sleep US] [--processes P] [--calls K]\n"
      "Load one service manager and one service host from P processes at once.\n\n"
      "  --processes P      client processes (default 16)\n"
      "  --calls K          lookups, each with a descriptor query, per process (default 500)\n"
      "  --peer             also make as many round trips against a private dbus-daemon\n"
      "  --manager-only     two lookups per iteration, no descriptor query: every round\n"
      "                     trip goes to the service manager, as every peer one goes to\n"
      "                     its one daemon\n"
      "  --host-calls       K calls per process to the service at its host (an echo of a\n"
      "                     number, checked), looked up once: every round trip goes to\n"
      "                     the host\n"
      "  --host-threads N   start the host with N threads for calls (the demo host's\n"
      "                     --threads N; default: the host's own, 1)\n"
      "  --call-sleep US    with --host-calls: host the service here instead, each call\n"
      "                     sleeping US microseconds before it echoes (a call that waits\n"
      "                     on something else, holding its thread but no CPU)\n"
      "  --socket PATH      use the service manager at PATH instead of starting one\n"
      "  --service NAME     the service to look up (default echo)\n"
      "  --descriptor D     the descriptor it must report (default vornix.demo.IEcho)\n"
      "  --manager-bin P    the service manager to start (default: the built one)\n"
      "  --host-bin P       the service host to start (default: the built demo services)\n"
      "  --bound SECONDS    give up on clients still running after this (default 600)\n",
      kName, kName);
}

bool parseNumber(const char* text, uint64_t low, uint64_t high, uint64_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || parsed < low ||
      parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

int parseOptions(int argc, char** argv, Options* options) {
  static const option kOptions[] = {{"processes", required_argument, nullptr, 'p'},
                                    {"calls", required_argument, nullptr, 'k'},
                                    {"peer", no_argument, nullptr, 'P'},
                                    {"manager-only", no_argument, nullptr, 'M'},
                                    {"host-calls", no_argument, nullptr, 'C'},
                                    {"host-threads", required_argument, nullptr, 't'},
                                    {"call-sleep", required_argument, nullptr, 'S'},
                                    {"socket", required_argument, nullptr, 's'},
                                    {"service", required_argument, nullptr, 'n'},
                                    {"descriptor", required_argument, nullptr, 'd'},
                                    {"manager-bin", required_argument, nullptr, 'm'},
                                    {"host-bin", required_argument, nullptr, 'H'},
                                    {"bound", required_argument, nullptr, 'b'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
    uint64_t number = 0;
    switch (c) {
      case 'p':
        if (!parseNumber(optarg, 1, 4096, &number)) return 2;
        options->processes = static_cast<int>(number);
        break;
      case 'k':
        if (!parseNumber(optarg, 1, 100000000, &options->calls)) return 2;
        break;
      case 'P': options->peer = true; break;
      case 'M': options->managerOnly = true; break;
      case 'C': options->hostCalls = true; break;
      case 't':
        if (!parseNumber(optarg, 1, 256, &options->hostThreads)) return 2;
        break;
      case 'S':
        if (!parseNumber(optarg, 1, 1000000, &number)) return 2;
        options->callSleep = std::chrono::microseconds(number);
        break;
      case 's': options->socket = optarg; break;
      case 'n': options->service = optarg; break;
      case 'd': options->descriptor = optarg; break;
      case 'm': options->managerBin = optarg; break;
      case 'H': options->hostBin = optarg; break;
      case 'b':
        if (!parseNumber(optarg, 1, 86400, &number)) return 2;
        options->bound = std::chrono::seconds(number);
        break;
      case 'h': printHelp(); return 0;
      default: return 2;
    }
  }
  if (optind != argc) return 2;
  // Host calls are a load of their own; a host's threads and a sleeping
  // service need a host started here.
  const bool ownHost = options->hostThreads != 0 || options->callSleep.count() != 0;
  if ((options->hostCalls && (options->peer || options->managerOnly)) ||
      (options->callSleep.count() != 0 && !options->hostCalls) ||
      (ownHost && !options->socket.empty())) {
    return 2;
  }
  return -1;
}

// One lookup and one descriptor query (or a second lookup); the number of
// them that failed.
uint64_t lookupAndQuery(const vornix::sp<vornix::IServiceManager>& sm, const vornix::String16& name,
                        const vornix::String16& descriptor, bool managerOnly = false) {
  vornix::sp<vornix::IBinder> service = sm->lookupService(name);
  if (!service) return 2;  // the lookup failed, and no query could be made
  if (managerOnly) return sm->lookupService(name) ? 0 : 1;
  vornix::Parcel request, reply;
  if (service->sendTransaction(vornix::DESCRIPTOR_QUERY_CODE, request, &reply, 0) != vornix::OK) {
    return 1;
  }
  return reply.readString16() == descriptor ? 0 : 1;
}

// One call to the service at its host, an echo of `value`: 1 when it failed
// or came back changed.
uint64_t callHost(const vornix::sp<vornix::IBinder>& service, const vornix::String16& descriptor,
                  int32_t value) {
  vornix::Parcel request, reply;
  request.writeInterfaceToken(descriptor);
  request.writeInt32(value);
  if (service->sendTransaction(1, request, &reply, 0) != vornix::OK) return 1;
  return reply.enforceInterface(descriptor) && reply.readInt32() == value ? 0 : 1;
}

RunResult runPlatformLoad(const Options& options) {
  // Made in each child after fork: the parent never connects, so that no
  // child inherits a connection.
  vornix::sp<vornix::IServiceManager> sm;
  vornix::sp<vornix::IBinder> service;  // for host calls, looked up once
  const vornix::String16 name(options.service.c_str());
  const vornix::String16 descriptor(options.descriptor.c_str());
  Client plan;
  plan.setup = [&](const vornix::sp<vornix::IServiceManager>& manager) {
    sm = manager;
    if (!sm) return false;
    if (!options.hostCalls) return lookupAndQuery(sm, name, descriptor) == 0;
    service = sm->lookupService(name);
    return service && callHost(service, descriptor, -1) == 0;
  };
  plan.work = [&]() {
    ClientCounts counts;
    for (uint64_t i = 0; i < options.calls; ++i) {
      if (options.hostCalls) {
        counts.roundTrips += 1;
        counts.failures += callHost(service, descriptor, static_cast<int32_t>(i));
      } else {
        counts.roundTrips += 2;
        counts.failures += lookupAndQuery(sm, name, descriptor, options.managerOnly);
      }
    }
    return counts;
  };
  return vornix::load::runClients(options.socket, options.processes, plan, options.bound);
}

// An echo whose every call first sleeps: a call that waits on something
// else, which holds a thread of its host but no CPU. Thread-safe.
class SleepingEcho : public vornix::test::EchoService {
 public:
  SleepingEcho(const std::string& descriptor, std::chrono::microseconds sleep)
      : EchoService(descriptor.c_str()), sleep_(sleep) {}

 protected:
  vornix::status_t onTransact(uint32_t code, const vornix::Parcel& data, vornix::Parcel* reply,
                              const vornix::Caller& caller) override {
    std::this_thread::sleep_for(sleep_);
    return EchoService::onTransact(code, data, reply, caller);
  }

 private:
  std::chrono::microseconds sleep_;  // how long every call waits
};

void report(const char* what, const RunResult& result) {
  std::printf(
      "%-12s %10llu round trips, %llu failed, %d processes failed, %.3f s, %.0f round trips/s\n",
      what, static_cast<unsigned long long>(result.roundTrips),
      static_cast<unsigned long long>(result.failures), result.processesFailed, result.seconds,
      result.perSecond());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int parsed = parseOptions(argc, argv, &options); parsed >= 0) {
    if (parsed == 2) std::fprintf(stderr, "%s: bad command line (try --help)\n", kName);
    return parsed;
  }
#ifndef VORNIX_LOAD_PEER
  if (options.peer) {
    std::fprintf(stderr,
                 "%s: built without the peer comparison (configure with -DVORNIX_LOAD_PEER=ON)\n",
                 kName);
    return 3;
  }
#endif
  vornix::test::Sandbox folder;
  if (!folder.ready()) {
    std::fprintf(stderr, "%s: cannot create a temporary folder\n", kName);
    return 3;
  }
  // A private manager and host unless --socket names a running manager.
  std::optional<vornix::test::Platform> platform;
  vornix::test::Child ownHost;  // the host of a sleeping service
  if (options.socket.empty()) {
    vornix::test::ManagerOptions manager;
    manager.program = options.managerBin;
    platform.emplace(manager);
    std::vector<std::string> hostArgs;
    if (options.hostThreads != 0) hostArgs = {"--threads", std::to_string(options.hostThreads)};
    vornix::ServiceRuntime::Options serving;
    serving.threads = std::max<uint64_t>(options.hostThreads, 1);
    const bool started =
        options.callSleep.count() == 0
            ? platform->startServices(hostArgs, {}, options.hostBin)
            : platform->ready() &&
                  vornix::test::startHost(
                      ownHost, platform->socketPath(),
                      {{options.service,
                        vornix::sp<SleepingEcho>::make(options.descriptor, options.callSleep)}},
                      std::nullopt, serving);
    if (!started) {
      std::fprintf(stderr, "%s: %s\n", kName,
                   platform->ready() ? "the sleeping service's host did not come up"
                                     : platform->error().c_str());
      return 3;
    }
    options.socket = platform->socketPath();
  }
  if (!vornix::test::waitForName(options.socket, options.service, true)) {
    std::fprintf(stderr, "%s: service %s is not registered at %s\n", kName, options.service.c_str(),
                 options.socket.c_str());
    return 3;
  }
  const pid_t manager = platform ? platform->manager().pid() : -1;

  const unsigned long long roundTrips = (options.hostCalls ? 1ull : 2ull) *
                                        static_cast<unsigned long long>(options.processes) *
                                        options.calls;
  std::string iterations =
      options.managerOnly ? "pairs of lookups" : "lookups + descriptor queries";
  if (options.hostCalls) {
    iterations = "calls to " + options.service + " at its host";
    if (options.callSleep.count() != 0) {
      iterations += ", each sleeping " + std::to_string(options.callSleep.count()) + " us";
    }
  }
  if (options.hostThreads != 0) {
    iterations += " (host on " + std::to_string(options.hostThreads) + " threads)";
  }
  std::printf("%s: %d processes x %llu %s = %llu round trips\n", kName, options.processes,
              static_cast<unsigned long long>(options.calls), iterations.c_str(), roundTrips);
  const long rssBefore = manager > 0 ? vornix::test::residentKiB(manager) : -1;
  const RunResult ours = runPlatformLoad(options);
  report("vornix", ours);
  if (manager > 0) {
    std::printf("%-12s VmRSS %ld KiB before, %ld KiB after; %ld fds after\n", "manager", rssBefore,
                vornix::test::residentKiB(manager), vornix::test::openFds(manager));
  }
  int status = ours.ok() ? 0 : 1;

#ifdef VORNIX_LOAD_PEER
  if (options.peer) {
    vornix::load::PeerBus bus(folder.dir());
    std::string error;
    if (!bus.start(&error)) {
      std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
      return 3;
    }
    const RunResult peer = vornix::load::runPeerLoad(bus.address(), options.processes,
                                                     2 * options.calls, options.bound);
    report("dbus-daemon", peer);
    std::printf("%-12s VmRSS %ld KiB after\n", "dbus-daemon", vornix::test::residentKiB(bus.pid()));
    if (!peer.ok()) status = 1;
    if (peer.perSecond() > 0) {
      const double ratio = ours.perSecond() / peer.perSecond();
      std::printf("ratio        %.2fx the peer's round trips per second (target 2x: %s)\n", ratio,
                  ratio >= 2.0 ? "met" : "NOT met");
    }
  }
#endif
  std::fflush(stdout);
  return status;
}
