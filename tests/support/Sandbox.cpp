/*
 * Builds a test's private platform: a temporary folder, a service manager daemon started in it and
 * checked to be the listener on its socket, and service hosts that register names with that
 * manager. Platform owns the Sandbox, the Manager and parallel lists of host Child objects and
 * what to check for each. Members are declared in the order the constructor needs, and the
 * destructor stops hosts before the manager. When memcheck is requested, the tool, the daemon and
 * the demo hosts run wrapped by valgrind, their timeouts are scaled, and each report is checked as
 * its process ends.
 */
#include "Sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "Memcheck.h"
#include "Probes.h"
#include "Wire.h"

namespace vornix::test {
namespace {

// A daemon's leak check at exit takes a while under valgrind.
constexpr milliseconds kStopBound{5000};

// A fresh file name in `folder` for a valgrind report.
std::string reportIn(const std::string& folder, const std::string& stem) {
  std::string pattern = folder + "/" + stem + "-XXXXXX.memcheck";
  // mkstemps keeps the 9-character ".memcheck" suffix and fills in the X's; the file is made only
  // to reserve the name for valgrind.
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(sizeof ".memcheck" - 1));
  if (fd >= 0) ::close(fd);
  return pattern;
}

}  // namespace

Sandbox::Sandbox() {
  char pattern[] = "/tmp/vornix-test-XXXXXX";
  // mkdtemp creates the folder as 0700; 0755 lets hosts running as other uids reach the socket. An
  // empty dir_ marks failure.
  if (::mkdtemp(pattern) != nullptr && ::chmod(pattern, 0755) == 0) dir_ = pattern;
}

Sandbox::~Sandbox() {
  if (dir_.empty()) return;
  std::error_code ignored;
  // Errors are ignored: a destructor has no way to report them.
  std::filesystem::remove_all(dir_, ignored);
}

Outcome runTool(const std::string& folder, const std::string& socketPath,
                const std::vector<std::string>& args, milliseconds timeout, const ToolRun& run) {
  // The tool always runs with argv[0] "vornix"; the manager variable is appended after the
  // caller's variables.
  Command tool{VORNIX_BIN, args, run.environment, "vornix"};
  tool.environment.push_back("VORNIX_SERVICE_MANAGER=" + socketPath);
  if (!memcheck::requested()) return runProgram(tool, timeout, run.output);
  const std::string report = reportIn(folder, "vornix");
  const Outcome outcome =
      runProgram(memcheck::wrap(tool, report), memcheck::scaled(timeout), run.output);
  // The command line labels the report in a test failure.
  std::string line = "vornix";
  for (const std::string& arg : args) line += " " + arg;
  memcheck::expectClean(line, outcome.exitStatus != memcheck::kErrorExit, report);
  return outcome;
}

Manager::Manager(std::string socketPath, std::string logPath, Options options)
    : socketPath_(std::move(socketPath)),
      logPath_(std::move(logPath)),
      reportPath_(logPath_ + ".memcheck"),
      options_(std::move(options)) {}

bool Manager::start() {
  // A daemon started earlier is stopped first, which also checks its memcheck report.
  stop();
  Command daemon{options_.program, {"--socket", socketPath_}, {}, {}};
  daemon.args.insert(daemon.args.end(), options_.extraArgs.begin(), options_.extraArgs.end());
  if (!process_.spawn(memcheck::wrap(daemon, reportPath_), logPath_, options_.settings)) {
    return false;
  }
  // Listening, and it is this daemon that listens: not a stale socket, nor
  // another manager on the same path.
  eventually([&] { return !process_.running() || listenerPid(socketPath_) == process_.pid(); },
             memcheck::scaled(kStartTimeout));
  // Tested again, because the result of eventually does not tell a daemon that died from one that
  // listens.
  return process_.running() && listenerPid(socketPath_) == process_.pid();
}

int Manager::stop(int sig) {
  // A daemon already ended or killed returns -1, and its report is not checked.
  if (!process_.running()) return -1;
  process_.signal(sig);
  const int code = process_.wait(memcheck::scaled(kStopBound));
  memcheck::expectClean("the service manager, stopped with signal " + std::to_string(sig),
                        code == 0, reportPath_);
  return code;
}

Outcome Manager::vornix(const std::vector<std::string>& args, milliseconds timeout,
                        const ToolRun& run) const {
  // The tool's valgrind report goes beside the manager's log.
  return runTool(std::filesystem::path(logPath_).parent_path().string(), socketPath_, args, timeout,
                 run);
}

bool startHost(Child& host, const std::string& socketPath, const ServiceList& services,
               std::optional<uid_t> uid, const ServiceRuntime::Options& options) {
  Pipe ready;
  const bool started = host.fork([&] {
    // The child drops the read end it does not use; the parent drops the write end below, so a
    // host that dies before writing gives end of file at once instead of a timeout.
    ready.read.reset();
    // Exit code 2 reports that the uid could not be changed.
    if (uid && *uid != ::geteuid() && !becomeUser(*uid)) return 2;
    ::setenv("VORNIX_SERVICE_MANAGER", socketPath.c_str(), 1);
    // The byte is written once the runtime calls back, and that byte is what readByte waits for.
    return serveServices(services, options, [&] { writeByte(ready.write.get()); });
  });
  ready.write.reset();
  return started && readByte(ready.read.get(), memcheck::scaled(kStartTimeout));
}

Platform::Platform(Manager::Options options)
    : manager_(sandbox_.path("sm.sock"), sandbox_.path("servicemanager.log"), std::move(options)) {
  if (!sandbox_.ready()) {
    fail(std::string("cannot create a runtime folder: ") + std::strerror(errno));
  } else if (!manager_.start()) {
    fail("the service manager did not come up");
  } else {
    ready_ = true;
  }
}

Platform::~Platform() {
  // Hosts go first, so the manager is still there to drop their names.
  stopServices();
  manager_.stop();
}

bool Platform::fail(const std::string& why) {
  ready_ = false;
  // The logs of every process are appended, so a failed setup shows why.
  error_ = why + ":\n" + logs();
  return false;
}

bool Platform::startServices(const std::vector<std::string>& args,
                             const std::vector<std::string>& names, const std::string& program) {
  if (!ready_) return false;
  // host0, host1… name each host's log and report.
  const std::string stem = "host" + std::to_string(hosts_.size());
  const Command host{program, args, {environment()}, {}};
  const bool demo = program == VORNIX_DEMO_BIN && memcheck::requested();
  // started_ grows before the spawn, so it stays as long as hosts_ even when the spawn fails, and
  // stopServices pops both together.
  started_.push_back({names, demo ? sandbox_.path(stem + ".memcheck") : std::string()});
  hosts_.emplace_back();
  if (!hosts_.back().spawn(demo ? memcheck::wrap(host, started_.back().report) : host,
                           sandbox_.path(stem + ".log"))) {
    return fail("cannot start " + program);
  }
  for (const std::string& name : names) {
    if (!waitForService(name)) return fail("service " + name + " was not registered in time");
  }
  // A host with no names to wait for is waited for until it serves, so that
  // a test never stops one that is still starting.
  Child& started = hosts_.back();
  if (names.empty() &&
      (!eventually([&] { return !started.running() || takesStopRequests(started.pid()); },
                   memcheck::scaled(kStartTimeout)) ||
       !started.running())) {
    return fail("the host " + program + " did not come up");
  }
  return true;
}

bool Platform::waitForService(const std::string& name, milliseconds bound) const {
  return waitForName(socketPath(), name, true, memcheck::scaled(bound));
}

void Platform::stopServices() {
  while (!hosts_.empty()) {
    // Taken before stop, because only a host still running at that point has its report checked.
    const bool ran = hosts_.back().running();
    const int code = hosts_.back().stop(memcheck::scaled(kStopBound));
    const Started& host = started_.back();
    if (ran && !host.report.empty()) {
      memcheck::expectClean(
          "service host " + std::to_string(hosts_.size() - 1) + ", stopped with SIGTERM", code == 0,
          host.report);
    }
    for (const std::string& name : host.names) {
      // The result is ignored; the wait only keeps a later test from seeing a name that is about
      // to go.
      eventually([&] { return isRegistered(socketPath(), name) != true; },
                 memcheck::scaled(kStartTimeout));
    }
    hosts_.pop_back();
    started_.pop_back();
  }
}

Outcome Platform::vornix(const std::vector<std::string>& args, milliseconds timeout,
                         const ToolRun& run) const {
  return runTool(dir(), socketPath(), args, timeout, run);
}

std::string Platform::logs() const {
  std::string text;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dir(), error), end; !error && entry != end;
       entry.increment(error)) {
    // Only .log files are included, in directory order; valgrind reports are left out.
    if (entry->path().extension() != ".log") continue;
    text += "--- " + entry->path().filename().string() + "\n" + readFile(entry->path().string());
  }
  return text;
}

}  // namespace vornix::test
