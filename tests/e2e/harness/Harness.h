// Harness: runs the built programs for end-to-end tests. A Platform is a
// private runtime folder with its own service manager; service hosts are
// started inside it and the tool is run against it, each run with its
// standard output, standard error and exit status kept apart. Every wait is
// bounded and every process is ended when its owner goes, so a broken
// platform fails a test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vornix/Parcel.h"

namespace vornix::e2e {

using std::chrono::milliseconds;

inline constexpr milliseconds kRunTimeout{10000};
inline constexpr milliseconds kStartTimeout{10000};

// How a program run ended and what it wrote.
struct Outcome {
  std::string out;
  std::string err;
  int exitStatus = -1;  // -1 unless it exited by itself
  int signal = 0;       // the signal that ended it, if one did
  bool timedOut = false;
};

// Shown by gtest when a comparison of outcomes fails.
void PrintTo(const Outcome& outcome, std::ostream* os);

// Runs `path` with argv[0] = `name` and `args`, its environment this
// process's without VORNIX_SERVICE_MANAGER, plus `environment` (NAME=VALUE).
// Standard input is empty. Killed after `timeout`.
Outcome runProgram(const std::string& path, const std::string& name,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, milliseconds timeout = kRunTimeout);

// A process running in the background, its output appended to a log file.
// Ended with SIGTERM, then SIGKILL when it outlives `bound`.
class Background {
 public:
  Background() = default;
  ~Background() { stop(); }
  Background(Background&& other) noexcept;
  Background& operator=(Background&& other) noexcept;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // False when the program could not be started.
  bool start(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::string>& environment, const std::string& logPath);
  // True while the process has not ended; reaps it once it has.
  bool running();
  // Exit status as waitpid reports it, or -1 when it was never started.
  int stop(milliseconds bound = milliseconds{3000});
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int waitStatus_ = -1;
};

// A private service manager and the service hosts started against it.
class Platform {
 public:
  Platform();
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // False (with error() telling why) when the service manager did not come up.
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  const std::string& dir() const { return dir_; }
  std::string socketPath() const { return dir_ + "/sm.sock"; }
  // NAME=VALUE that points a client at this platform.
  std::string environment() const { return "VORNIX_SERVICE_MANAGER=" + socketPath(); }

  // Starts a service host (the demo services unless `path` says otherwise)
  // and waits until every name in `names` is registered.
  bool startServices(const std::vector<std::string>& args, const std::vector<std::string>& names,
                     const std::string& path = VORNIX_DEMO_BIN);
  // Waits until `name` is registered (true) or `bound` passes (false).
  bool waitForService(const std::string& name, milliseconds bound = kStartTimeout) const;
  // Ends the service hosts started so far, newest first.
  void stopServices();

  // Runs the tool against this platform.
  Outcome vornix(const std::vector<std::string>& args, milliseconds timeout = kRunTimeout) const;
  // Everything the platform's processes logged, for failure messages.
  std::string logs() const;

 private:
  bool waitForSocket(Background& daemon);

  std::string dir_;
  Background manager_;
  std::vector<Background> hosts_;
  int hostsStarted_ = 0;
  bool ready_ = false;
  std::string error_;
};

// Runs the tool with a service manager path at which nothing listens.
Outcome vornixWithoutManager(const std::vector<std::string>& args);

// The text Parcel::print gives for `parcel`.
std::string printed(const Parcel& parcel);
// What "vornix call" prints for a reply parcel.
std::string resultLine(const Parcel& reply);

// The tool's usage text.
extern const char* const kUsage;

// What a run is expected to give, compared as a whole so that a failure
// shows all three.
struct Expected {
  std::string out;
  std::string err;
  int exitStatus = 0;
};
// Adds a gtest failure naming what differs.
void expectOutcome(const Outcome& actual, const Expected& expected);

// A fresh platform per test.
class PlatformTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform.ready()) << platform.error(); }
  Platform platform;
};

}  // namespace vornix::e2e
