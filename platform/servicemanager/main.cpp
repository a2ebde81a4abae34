// vornix-servicemanager: the daemon that maps service names to binders.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ServiceManagerService.h"
#include "ServingOptions.h"
#include "UniqueFd.h"
#include "vornix/IServiceManager.h"
#include "vornix/ServiceRuntime.h"

namespace {

constexpr char kName[] = "vornix-servicemanager";
// The first descriptor a service supervisor passes with socket activation.
constexpr int kFirstPassedFd = 3;

void printHelp() {
  std::printf("Usage: %s [--socket PATH] [--max-connections N] [--max-connections-per-uid N]\n"
              "       [--frame-timeout SECONDS] [--poll-window MICROSECONDS]\n"
              "       [--busy-per-uid MILLISECONDS]\n"
              "Serve the registry of named services until SIGTERM or SIGINT.\n\n"
              "  --socket PATH         listen on PATH (default: %s)\n"
              "%s"
              "  --help                show this help and exit\n"
              "  --version             show the version and exit\n\n"
              "A socket passed by socket activation (LISTEN_FDS) is used instead of --socket.\n",
              kName, vornix::serviceManagerPath(), vornix::servingOptionsHelp());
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

// The socket's folder decides who can put a socket at the path clients
// trust, so it must be this daemon's or root's alone. A missing one is made
// with mode 0755 whatever the umask, so that every user can reach the
// registry; an existing one must be a real folder (no link), owned by root or
// by this uid, that neither its group nor others may write to.
bool checkFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  const auto refuse = [&](const char* why) {
    std::fprintf(stderr, "%s: refusing the socket folder %s: %s\n", kName, folder.c_str(), why);
    return false;
  };
  const bool made = ::mkdir(folder.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) {
    std::fprintf(stderr, "%s: cannot create folder %s: %s\n", kName, folder.c_str(),
                 std::strerror(errno));
    return false;
  }
  // Judged and changed through one descriptor, so that nobody can swap the
  // folder between the look and the change.
  vornix::UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened) {
    return refuse(errno == ELOOP || errno == ENOTDIR ? "it is not a folder (a symbolic link?)"
                                                     : std::strerror(errno));
  }
  struct stat info;
  if (::fstat(opened.get(), &info) != 0) return refuse(std::strerror(errno));
  if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
    return refuse("it is owned by another user");
  }
  if (made && ::fchmod(opened.get(), 0755) != 0) return refuse(std::strerror(errno));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refuse("its group or other users may write to it");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vornix::ServiceRuntime::Options options;
  options.socketPath = vornix::serviceManagerPath();
  static const option kOwn[] = {{"socket", required_argument, nullptr, 's'},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, 'V'},
                                {nullptr, 0, nullptr, 0}};
  const std::vector<option> all = vornix::withServingOptions(kOwn);
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "+", all.data(), nullptr)) != -1;) {
    if (vornix::isServingOption(c)) {
      std::string error;
      if (!vornix::applyServingOption(c, optarg, &options, &error)) {
        std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
        return 2;
      }
      continue;
    }
    switch (c) {
      case 's': options.socketPath = optarg; break;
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
  if (options.listenFd < 0 && !checkFolder(options.socketPath)) return 1;

  vornix::ServiceRuntime runtime;
  if (vornix::status_t status = runtime.start(options); status != vornix::OK) {
    std::fprintf(stderr, "%s: cannot listen on %s: %s\n", kName,
                 options.listenFd >= 0 ? "the passed socket" : options.socketPath.c_str(),
                 status == vornix::ALREADY_EXISTS ? "in use by another process"
                 : status == vornix::BAD_TYPE     ? "it is a symbolic link, which is never followed"
                                                  : vornix::statusToString(status));
    return 1;
  }
  auto manager = vornix::sp<vornix::ServiceManagerService>::make(
      ::geteuid(), [&runtime](uint64_t connection, vornix::status_t status, vornix::Parcel reply) {
        runtime.reply(connection, status, std::move(reply));
      });
  runtime.setContextObject(manager);
  runtime.setConnectionClosedHandler(
      [manager](uint64_t connection) { manager->connectionClosed(connection); });
  runtime.setIdleHandler([manager] { return manager->expireWaiters(); });
  vornix::status_t status = runtime.run();
  if (status != vornix::OK) {
    std::fprintf(stderr, "%s: serving stopped: %s\n", kName, vornix::statusToString(status));
    return 1;
  }
  return 0;
}
