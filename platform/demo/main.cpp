// vornix-demo-services: a service host with example services, for trying the
// tool and for tests and benchmarks.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <utility>
#include <vector>

#include "DemoServices.h"
#include "ServingOptions.h"
#include "vornix/IServiceManager.h"
#include "vornix/ServiceRuntime.h"

namespace {

using vornix::LocalBinder;
using vornix::sp;
using vornix::String16;

constexpr char kName[] = "vornix-demo-services";
constexpr const char* kEchoDescriptor = vornix::demo::IEcho::kDescriptor;
constexpr unsigned long kMaxCount = 100000;

void printHelp() {
  std::printf("Usage: %s [--echo NAME=DESCRIPTOR]... [--count N [--prefix P]] [--threads N]\n"
              "       %s --wait-for NAME [--wait-seconds S]\n"
              "Register example services with the service manager and serve them until SIGTERM;\n"
              "or wait until NAME is registered and exit.\n\n"
              "With no options: echo (%s), math (vornix.demo.IMath) and blank (no descriptor).\n"
              "  --echo NAME=DESCRIPTOR  an echo service NAME reporting DESCRIPTOR (may be empty)\n"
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
int waitFor(const std::string& name, double seconds) {
  vornix::sp<vornix::IServiceManager> manager = vornix::defaultServiceManager();
  if (!manager) {
    std::fprintf(stderr, "%s: no service manager at %s\n", kName, vornix::serviceManagerPath());
    return 1;
  }
  vornix::sp<vornix::IBinder> service;
  const auto timeout = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  const vornix::status_t status =
      manager->waitForService(String16(name.c_str()), timeout, &service);
  if (status != vornix::OK) {
    std::fprintf(stderr, "%s: waiting for %s failed: %s\n", kName, name.c_str(),
                 vornix::statusToString(status));
    return 1;
  }
  return service ? 0 : 1;
}

bool parseNumber(const char* text, double low, double high, double* value) {
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !(parsed >= low && parsed <= high)) return false;
  *value = parsed;
  return true;
}

struct Plan {
  std::vector<std::pair<std::string, sp<LocalBinder>>> services;
};

int usageError(const char* format, const char* what) {
  std::fprintf(stderr, "%s: ", kName);
  std::fprintf(stderr, format, what);  // NOLINT: formats are the literals below
  std::fprintf(stderr, " (try --help)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  unsigned long count = 0;
  bool counted = false;
  std::string prefix = "svc";
  vornix::ServiceRuntime::Options options;
  static const option kOwn[] = {{"echo", required_argument, nullptr, 'e'},
                                {"count", required_argument, nullptr, 'c'},
                                {"prefix", required_argument, nullptr, 'p'},
                                {"threads", required_argument, nullptr, 't'},
                                {"wait-for", required_argument, nullptr, 'w'},
                                {"wait-seconds", required_argument, nullptr, 's'},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, 'V'},
                                {nullptr, 0, nullptr, 0}};
  std::string waitName;
  double waitSeconds = 10;
  const std::vector<option> all = vornix::withServingOptions(kOwn);
  opterr = 0;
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
        const char* equals = std::strchr(optarg, '=');
        if (!equals || equals == optarg)
          return usageError("--echo needs NAME=DESCRIPTOR, not '%s'", optarg);
        plan.services.emplace_back(std::string(optarg, static_cast<size_t>(equals - optarg)),
                                   sp<vornix::demo::AnyEchoService>::make(String16(equals + 1)));
        break;
      }
      case 'c': {
        char* end = nullptr;
        errno = 0;
        count = std::strtoul(optarg, &end, 10);
        if (errno || end == optarg || *end || optarg[0] == '-' || count > kMaxCount) {
          return usageError("--count needs a number from 0 to 100000, not '%s'", optarg);
        }
        counted = true;
        break;
      }
      case 'p': prefix = optarg; break;
      case 't': {
        double threads = 0;
        if (!parseNumber(optarg, 1, 256, &threads) || threads != static_cast<int>(threads)) {
          return usageError("--threads needs a number from 1 to 256, not '%s'", optarg);
        }
        options.threads = static_cast<size_t>(threads);
        break;
      }
      case 'w':
        if (*optarg == '\0') return usageError("--wait-for needs a name%s", "");
        waitName = optarg;
        break;
      case 's':
        if (!parseNumber(optarg, 0, 3600, &waitSeconds)) {
          return usageError("--wait-seconds needs a number from 0 to 3600, not '%s'", optarg);
        }
        break;
      case 'h': printHelp(); return 0;
      case 'V': std::printf("%s %s\n", kName, VORNIX_VERSION); return 0;
      default: return usageError("unknown option '%s'", argv[optind - 1]);
    }
  }
  if (optind < argc) return usageError("unexpected argument '%s'", argv[optind]);
  if (!waitName.empty()) return waitFor(waitName, waitSeconds);

  if (counted) {
    auto echo = sp<vornix::demo::EchoService>::make();
    for (unsigned long i = 0; i < count; ++i) {
      plan.services.emplace_back(prefix + std::to_string(i), echo);
    }
  }
  if (plan.services.empty() && !counted) {
    plan.services.emplace_back("echo", sp<vornix::demo::EchoService>::make());
    plan.services.emplace_back("math", sp<vornix::demo::MathService>::make());
    plan.services.emplace_back("blank", sp<vornix::demo::AnyEchoService>::make(String16()));
  }

  vornix::ServiceRuntime runtime;
  if (vornix::status_t status = runtime.start(options); status != vornix::OK) {
    std::fprintf(stderr, "%s: cannot open an endpoint: %s\n", kName,
                 vornix::statusToString(status));
    return 1;
  }
  for (const auto& [name, service] : plan.services) {
    vornix::status_t status = runtime.addService(String16(name.c_str()), service);
    if (status != vornix::OK) {
      std::fprintf(stderr, "%s: cannot register %s with the service manager at %s: %s\n", kName,
                   name.c_str(), vornix::serviceManagerPath(), vornix::statusToString(status));
      return 1;
    }
  }
  return runtime.run() == vornix::OK ? 0 : 1;
}
