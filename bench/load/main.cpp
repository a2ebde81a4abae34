// vornix-load: P client processes, started at one instant, each making K
// lookups of a service at one service manager, each followed by the
// service's descriptor query at its host: 2 x P x K round trips. Reports
// round trips, failures and round trips per second; with --peer, also the
// same number of round trips against a private dbus-daemon, and the ratio.
//
// It starts a private service manager and demo host in a temporary folder
// unless --socket names a running manager. Exit status: 0 when every call
// succeeded, 1 when any failed, 2 for a bad command line, 3 when the
// platform or the peer could not be started.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Load.h"
#include "Probes.h"
#include "Sandbox.h"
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
      "Load one service manager and one service host from P processes at once.\n\n"
      "  --processes P      client processes (default 16)\n"
      "  --calls K          lookups, each with a descriptor query, per process (default 500)\n"
      "  --peer             also make as many round trips against a private dbus-daemon\n"
      "  --manager-only     two lookups per iteration, no descriptor query: every round\n"
      "                     trip goes to the service manager, as every peer one goes to\n"
      "                     its one daemon\n"
      "  --socket PATH      use the service manager at PATH instead of starting one\n"
      "  --service NAME     the service to look up (default echo)\n"
      "  --descriptor D     the descriptor it must report (default vornix.demo.IEcho)\n"
      "  --manager-bin P    the service manager to start (default: the built one)\n"
      "  --host-bin P       the service host to start (default: the built demo services)\n"
      "  --bound SECONDS    give up on clients still running after this (default 600)\n",
      kName);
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
  return optind == argc ? -1 : 2;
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

RunResult runPlatformLoad(const Options& options) {
  // Made in each child after fork: the parent never connects, so that no
  // child inherits a connection.
  vornix::sp<vornix::IServiceManager> sm;
  const vornix::String16 name(options.service.c_str());
  const vornix::String16 descriptor(options.descriptor.c_str());
  Client plan;
  plan.setup = [&](const vornix::sp<vornix::IServiceManager>& manager) {
    sm = manager;
    return sm && lookupAndQuery(sm, name, descriptor) == 0;
  };
  plan.work = [&]() {
    ClientCounts counts;
    for (uint64_t i = 0; i < options.calls; ++i) {
      counts.roundTrips += 2;
      counts.failures += lookupAndQuery(sm, name, descriptor, options.managerOnly);
    }
    return counts;
  };
  return vornix::load::runClients(options.socket, options.processes, plan, options.bound);
}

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
  if (options.socket.empty()) {
    vornix::test::ManagerOptions manager;
    manager.program = options.managerBin;
    platform.emplace(manager);
    if (!platform->startServices({}, {}, options.hostBin)) {
      std::fprintf(stderr, "%s: %s\n", kName, platform->error().c_str());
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

  const unsigned long long roundTrips =
      2ull * static_cast<unsigned long long>(options.processes) * options.calls;
  std::printf("%s: %d processes x %llu %s = %llu round trips\n", kName, options.processes,
              static_cast<unsigned long long>(options.calls),
              options.managerOnly ? "pairs of lookups" : "lookups + descriptor queries",
              roundTrips);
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
