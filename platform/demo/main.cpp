// vornix-demo-services: a service host with example services, for trying the
// tool and for tests and benchmarks.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <utility>
#include <vector>

#include "DemoServices.h"
#include "LineService.h"
#include "Seconds.h"
#include "ServingOptions.h"
#include "vornix/IServiceManager.h"
#include "vornix/ServiceRuntime.h"

namespace {

using vornix::LocalBinder;
using vornix::sp;
using vornix::String16;

constexpr char kName[] = "vornix-demo-services";
constexpr const char* kEchoDescriptor = vornix::demo::IEcho::kDescriptor;
// The upper bound for --count; it must match the range spelled out in the usage error below.
constexpr size_t kMaxCount = 100000;

void printHelp() {
  std::printf("Usage: %s [--echo NAME=DESCRIPTOR]... [--line NAME]... [--count N [--prefix P]]\n"
              "       [--threads N]\n"
              "       %s --wait-for NAME [--wait-seconds S]\n"
              "Register example services with the service manager and serve them until SIGTERM;\n"
              "or wait until NAME is registered and exit.\n\n"
              "With no options: echo (%s), math (vornix.demo.IMath) and blank (no descriptor).\n"
              "  --echo NAME=DESCRIPTOR  an echo service NAME reporting DESCRIPTOR (may be empty)\n"
              "  --line NAME             a service NAME (vornix.demo.ILine) that writes a line\n"
              "                          into a file descriptor it is handed (code 1)\n"
              "  --count N               N echo services named P0 ... P(N-1)\n"
              "  --prefix P              the prefix for --count (default svc)\n"
              "  --threads N             answer calls on N threads (default 1)\n"
              "%s"
              "  --wait-for NAME         host nothing: exit 0 as soon as NAME is registered,\n"
              "                          1 when it is not within --wait-seconds (default 10)\n"
              "  --help                  show this help and exit\n"
              "  --version               show the version and exit\n",
              kName, kName, kEchoDescriptor, vornix::servingOptionsHelp());
}

// Waits for `name` with the service manager's help; no polling.
int waitFor(const std::string& name, std::chrono::milliseconds timeout) {
  vornix::sp<vornix::IServiceManager> manager = vornix::defaultServiceManager();
  if (!manager) {
    std::fprintf(stderr, "%s: no service manager at %s\n", kName, vornix::serviceManagerPath());
    return 1;
  }
  vornix::sp<vornix::IBinder> service;
  const vornix::status_t status =
      manager->waitForService(String16(name.c_str()), timeout, &service);
  if (status != vornix::OK) {
    std::fprintf(stderr, "%s: waiting for %s failed: %s\n", kName, name.c_str(),
                 vornix::statusToString(status));
    return 1;
  }
  // An OK status with a null binder means the timeout passed without the name, which exits 1 like
  // a failure; only a registered name gives 0.
  return service ? 0 : 1;
}

// The services to host, as name and binder pairs in option order; names are not checked for
// duplicates here, and one binder may stand under several names.
struct Plan {
  std::vector<std::pair<std::string, sp<LocalBinder>>> services;
};

// Prints the program name, `format` with `what` in its one %s, and a hint, then returns 2 for main
// to exit with; callers without a detail pass an empty string so the format still has its
// argument.
int usageError(const char* format, const char* what) {
  std::fprintf(stderr, "%s: ", kName);
  std::fprintf(stderr, format, what);  // NOLINT: formats are the literals below
  std::fprintf(stderr, " (try --help)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  size_t count = 0;
  bool counted = false;
  std::string prefix = "svc";
  vornix::ServiceRuntime::Options options;
  // Only long options are recognised, since the short-option string given to getopt_long holds no
  // letters; the zero entry ends the table.
  static const option kOwn[] = {{"echo", required_argument, nullptr, 'e'},
                                {"line", required_argument, nullptr, 'l'},
                                {"count", required_argument, nullptr, 'c'},
                                {"prefix", required_argument, nullptr, 'p'},
                                {"threads", required_argument, nullptr, 't'},
                                {"wait-for", required_argument, nullptr, 'w'},
                                {"wait-seconds", required_argument, nullptr, 's'},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, 'V'},
                                {nullptr, 0, nullptr, 0}};
  std::string waitName;
  std::chrono::milliseconds waitTimeout{10000};
  const std::vector<option> all = vornix::withServingOptions(kOwn);
  // Silences getopt's own messages, so a bad option is reported once, by usageError.
  opterr = 0;
  // The leading '+' stops at the first non-option argument instead of permuting argv, so the check
  // after the loop sees and rejects it.
  for (int c; (c = getopt_long(argc, argv, "+", all.data(), nullptr)) != -1;) {
    if (vornix::isServingOption(c)) {
      std::string error;
      if (!vornix::applyServingOption(c, optarg, &options, &error)) {
        return usageError("%s", error.c_str());
      }
      continue;
    }
    switch (c) {
      case 'e': {
        // Splits at the first '=': "x=" gives a service x with an empty descriptor, while "=y", or
        // "x" without '=', is refused.
        const char* equals = std::strchr(optarg, '=');
        if (!equals || equals == optarg)
          return usageError("--echo needs NAME=DESCRIPTOR, not '%s'", optarg);
        plan.services.emplace_back(std::string(optarg, static_cast<size_t>(equals - optarg)),
                                   sp<vornix::demo::AnyEchoService>::make(String16(equals + 1)));
        break;
      }
      case 'l':
        if (*optarg == '\0') return usageError("--line needs a name%s", "");
        plan.services.emplace_back(optarg, sp<vornix::demo::LineService>::make());
        break;
      case 'c':
        if (!vornix::parseCount(optarg, 0, kMaxCount, &count)) {
          return usageError("--count needs a number from 0 to 100000, not '%s'", optarg);
        }
        // Even --count 0 sets this, which keeps the default services away, so the host may
        // register nothing besides the --echo and --line services.
        counted = true;
        break;
      case 'p': prefix = optarg; break;
      case 't':
        if (!vornix::parseCount(optarg, 1, 256, &options.threads)) {
          return usageError("--threads needs a number from 1 to 256, not '%s'", optarg);
        }
        break;
      case 'w':
        if (*optarg == '\0') return usageError("--wait-for needs a name%s", "");
        waitName = optarg;
        break;
      case 's':
        if (!vornix::parseSeconds(optarg, 0, 3600, &waitTimeout)) {
          return usageError("--wait-seconds needs a number from 0 to 3600, not '%s'", optarg);
        }
        break;
      case 'h': printHelp(); return 0;
      case 'V': std::printf("%s %s\n", kName, VORNIX_VERSION); return 0;
      // getopt_long has already moved optind past the offending argument, so argv[optind - 1]
      // names it.
      default: return usageError("unknown option '%s'", argv[optind - 1]);
    }
  }
  if (optind < argc) return usageError("unexpected argument '%s'", argv[optind]);
  // --wait-for wins over everything else: the runtime is never started and services named by other
  // options are never hosted.
  if (!waitName.empty()) return waitFor(waitName, waitTimeout);

  if (counted) {
    // One binder serves all N names; e.g. --count 3 --prefix s registers the same object as s0, s1
    // and s2.
    auto echo = sp<vornix::demo::EchoService>::make();
    for (size_t i = 0; i < count; ++i) {
      plan.services.emplace_back(prefix + std::to_string(i), echo);
    }
  }
  // The three defaults apply only when no option asked for any service.
  if (plan.services.empty() && !counted) {
    plan.services.emplace_back("echo", sp<vornix::demo::EchoService>::make());
    plan.services.emplace_back("math", sp<vornix::demo::MathService>::make());
    plan.services.emplace_back("blank", sp<vornix::demo::AnyEchoService>::make(String16()));
  }

  vornix::ServiceRuntime runtime;
  // A runtime that cannot start ends the process before any registration is tried.
  if (vornix::status_t status = runtime.start(options); status != vornix::OK) {
    std::fprintf(stderr, "%s: cannot serve: %s\n", kName, vornix::statusToString(status));
    return 1;
  }
  // The first failed registration exits 1; registrations already made are not removed here.
  for (const auto& [name, service] : plan.services) {
    vornix::status_t status = runtime.addService(String16(name.c_str()), service);
    if (status != vornix::OK) {
      std::fprintf(stderr, "%s: cannot register %s with the service manager at %s: %s\n", kName,
                   name.c_str(), vornix::serviceManagerPath(), vornix::statusToString(status));
      return 1;
    }
  }
  // Serving goes on inside run(); the process exits 0 only if it returns OK.
  return runtime.run() == vornix::OK ? 0 : 1;
}
