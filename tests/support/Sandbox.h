// The platform a test runs against: a private runtime folder, a service
// manager the test can stop, kill and start again (as another uid, with a
// umask, a descriptor limit or extra options), service hosts (the demo
// program, or hosts forked from the test process with the test's own
// services), the tool run against it, and the logs of them all for failure
// messages. Under memcheck (Memcheck.h) the tool, the manager and the demo
// hosts run under valgrind.
//
// Every wait is bounded and every process is ended when its owner goes. Not
// thread-safe, except vornix() and runTool(), which tests call from several
// threads at once.
#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "Processes.h"
#include "Services.h"

namespace vornix::test {

// A private folder every uid may enter (so that services of other uids can
// reach a manager in it), removed with what it holds.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  bool ready() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// What a run of the tool has besides its arguments.
struct ToolRun {
  std::vector<std::string> environment;  // NAME=VALUE, such as a short call timeout
  Output output;
};

// Runs the tool against the manager at `socketPath` (which need not be
// there). Under memcheck valgrind's report goes to a file in `folder`, and
// one with errors or leaks fails the running test.
Outcome runTool(const std::string& folder, const std::string& socketPath,
                const std::vector<std::string>& args, milliseconds timeout = kRunTimeout,
                const ToolRun& run = {});

// How a Manager starts its daemon.
struct ManagerOptions {
  ChildSettings settings;
  std::vector<std::string> extraArgs;
  std::string program = VORNIX_SERVICEMANAGER_BIN;
};

// A service manager daemon the test owns, on `socketPath`, its output in
// `logPath`.
class Manager {
 public:
  using Options = ManagerOptions;

  Manager(std::string socketPath, std::string logPath, Options options = {});
  ~Manager() { stop(); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Starts the daemon and waits until it listens; false when it did not.
  bool start();
  // SIGKILL: the socket file stays behind, stale.
  void kill() { process_.kill(); }
  // Ends the daemon with `sig` and returns its exit code (-1 when it did
  // not exit by itself). Under memcheck anything but 0 fails the test.
  int stop(int sig = SIGTERM);
  bool running() { return process_.running(); }
  pid_t pid() const { return process_.pid(); }
  const std::string& socketPath() const { return socketPath_; }
  // NAME=VALUE that points a client at this manager.
  std::string environment() const { return "VORNIX_SERVICE_MANAGER=" + socketPath_; }
  std::string log() const { return readFile(logPath_); }
  // Runs the tool against this manager.
  Outcome vornix(const std::vector<std::string>& args, milliseconds timeout = kRunTimeout,
                 const ToolRun& run = {}) const;

 private:
  std::string socketPath_;
  std::string logPath_;
  std::string reportPath_;  // valgrind's, under memcheck
  Options options_;
  Child process_;
};

// Forks a host of `services` registered with the manager at `socketPath`
// (as `uid` when given, served as `options` say) and waits until it has
// registered them all.
bool startHost(Child& host, const std::string& socketPath, const ServiceList& services,
               std::optional<uid_t> uid = std::nullopt,
               const ServiceRuntime::Options& options = {});

// A sandbox with its own service manager, and the service hosts started
// against it.
class Platform {
 public:
  explicit Platform(Manager::Options options = {});
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // False (with error() telling why) once the manager or a host did not
  // come up.
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return sandbox_.dir(); }
  std::string path(const std::string& name) const { return sandbox_.path(name); }
  const std::string& socketPath() const { return manager_.socketPath(); }
  std::string environment() const { return manager_.environment(); }
  Manager& manager() { return manager_; }

  // Starts a host program (the demo services unless `program` says
  // otherwise) and waits until every name in `names` is registered.
  bool startServices(const std::vector<std::string>& args, const std::vector<std::string>& names,
                     const std::string& program = VORNIX_DEMO_BIN);
  // Waits until `name` is registered (true) or `bound` passes (false).
  bool waitForService(const std::string& name, milliseconds bound = kStartTimeout) const;
  // The host programs started so far, oldest first.
  std::vector<Child>& hosts() { return hosts_; }
  // Ends the host programs, newest first, and waits until the manager has
  // dropped the names they were started with.
  void stopServices();

  // Runs the tool against this platform.
  Outcome vornix(const std::vector<std::string>& args, milliseconds timeout = kRunTimeout,
                 const ToolRun& run = {}) const;
  // Everything the platform's processes logged.
  std::string logs() const;

 private:
  bool fail(const std::string& why);

  Sandbox sandbox_;
  Manager manager_;
  std::vector<Child> hosts_;
  // What stopServices() checks of each host.
  struct Started {
    std::vector<std::string> names;
    std::string report;  // valgrind's, for a memcheck run of the demo program
  };
  std::vector<Started> started_;
  bool ready_ = false;
  std::string error_;
};

}  // namespace vornix::test
