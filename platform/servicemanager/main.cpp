// vornix-servicemanager: the daemon that maps service names to binders.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ServiceManagerService.h"
#include "vornix/IServiceManager.h"
#include "vornix/ServiceRuntime.h"

namespace {

constexpr char kName[] = "vornix-servicemanager";
// The first descriptor a service supervisor passes with socket activation.
constexpr int kFirstPassedFd = 3;

void printHelp() {
  std::printf("Usage: %s [--socket PATH] [--max-connections N]\n"
              "Serve the registry of named services until SIGTERM or SIGINT.\n\n"
              "  --socket PATH         listen on PATH (default: %s)\n"
              "  --max-connections N   refuse clients beyond N open connections (default 4096)\n"
              "  --help                show this help and exit\n"
              "  --version             show the version and exit\n\n"
              "A socket passed by socket activation (LISTEN_FDS) is used instead of --socket.\n",
              kName, vornix::serviceManagerPath());
}

// The listening socket handed over by the supervisor, or -1.
int passedSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (!pid || !fds || std::atol(pid) != static_cast<long>(::getpid()) || std::atoi(fds) < 1) {
    return -1;
  }
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return kFirstPassedFd;
}

// Creates the socket's folder when it is missing, readable by all so that
// every user can reach the registry.
bool ensureFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string folder = path.substr(0, slash);
  if (::mkdir(folder.c_str(), 0755) == 0) {
    // mkdir applies the umask; a restrictive one (a supervisor's 027 or 077)
    // would shut every other user out of the registry.
    if (::chmod(folder.c_str(), 0755) == 0) return true;
  } else if (errno == EEXIST) {
    return true;
  }
  std::fprintf(stderr, "%s: cannot create folder %s: %s\n", kName, folder.c_str(),
               std::strerror(errno));
  return false;
}

bool parseCount(const char* text, size_t* value) {
  char* end = nullptr;
  errno = 0;
  unsigned long parsed = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || parsed == 0 || parsed > 1000000) return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vornix::ServiceRuntime::Options options;
  options.socketPath = vornix::serviceManagerPath();
  static const option kOptions[] = {{"socket", required_argument, nullptr, 's'},
                                    {"max-connections", required_argument, nullptr, 'm'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "+", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 's': options.socketPath = optarg; break;
      case 'm':
        if (!parseCount(optarg, &options.maxConnections)) {
          std::fprintf(stderr, "%s: invalid connection limit '%s'\n", kName, optarg);
          return 2;
        }
        break;
      case 'h': printHelp(); return 0;
      case 'V': std::printf("%s %s\n", kName, VORNIX_VERSION); return 0;
      default:
        std::fprintf(stderr, "%s: unknown option '%s' (try --help)\n", kName, argv[optind - 1]);
        return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "%s: unexpected argument '%s' (try --help)\n", kName, argv[optind]);
    return 2;
  }

  options.listenFd = passedSocket();
  if (options.listenFd < 0 && !ensureFolder(options.socketPath)) return 1;

  vornix::ServiceRuntime runtime;
  if (vornix::status_t status = runtime.start(options); status != vornix::OK) {
    std::fprintf(stderr, "%s: cannot listen on %s: %s\n", kName,
                 options.listenFd >= 0 ? "the passed socket" : options.socketPath.c_str(),
                 status == vornix::ALREADY_EXISTS ? "in use by another process"
                                                  : vornix::statusToString(status));
    return 1;
  }
  auto manager = vornix::sp<vornix::ServiceManagerService>::make(::geteuid());
  runtime.setContextObject(manager);
  runtime.setConnectionClosedHandler(
      [manager](uint64_t connection) { manager->connectionClosed(connection); });
  vornix::status_t status = runtime.run();
  if (status != vornix::OK) {
    std::fprintf(stderr, "%s: serving stopped: %s\n", kName, vornix::statusToString(status));
    return 1;
  }
  return 0;
}
