// Processes for the tests and the load tool: programs run to their end with
// their output captured, programs and functions run in the background, and
// the small pieces forked processes need to talk (pipes, shared memory).
//
// Every wait here is bounded. A background child dies with the process that
// started it (PR_SET_PDEATHSIG) and is ended when its owner goes, so a broken
// program fails a test instead of hanging it or outliving it. Not
// thread-safe: one owner per Child; runProgram may be called from any thread.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace vornix::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A run of the tool, a daemon coming up, a service registering.
inline constexpr milliseconds kRunTimeout{10000};
inline constexpr milliseconds kStartTimeout{10000};
// A forked child doing work that takes milliseconds.
inline constexpr milliseconds kChildBound{30000};

// Polls `condition` every few milliseconds until it holds (true) or `bound`
// has passed (false).
bool eventually(const std::function<bool()>& condition, milliseconds bound);
// Milliseconds from `since` to now, for the figures tests print.
long elapsedMs(Clock::time_point since);

// Where runProgram sends a program's standard output.
struct Output {
  enum class To {
    kCaptured,  // into Outcome::out
    kFile,      // the file at `file`, opened for writing (such as /dev/full)
    // A pipe nobody reads any more, as `| head -1` leaves it, with SIGPIPE
    // ignored (as some shells and daemons leave it) so that writes fail
    // with EPIPE rather than end the program.
    kClosedPipe,
  };
  To to = To::kCaptured;
  std::string file;
};

// A program to start: argv[0] is `name` (the path when empty); its
// environment is this process's without VORNIX_SERVICE_MANAGER, with
// `environment` (NAME=VALUE) added or replacing what it names.
struct Command {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  std::string name;
};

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

// Runs `command` in a Child with an empty standard input and its standard
// output where `output` says, killed after `timeout`.
Outcome runProgram(const Command& command, milliseconds timeout = kRunTimeout,
                   const Output& output = {});

// What a child sets up for itself before it runs its program.
struct ChildSettings {
  std::optional<uid_t> uid;  // becomeUser() when it differs from ours
  mode_t umask = 022;
  rlim_t fdLimit = 0;  // when non-zero, the soft and hard descriptor limit
  bool ignoreSigpipe = false;
};

// A child process: a function forked from this process, or a program
// started in the background with its output appended to a log file.
class Child {
 public:
  Child() = default;
  ~Child() { kill(); }
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Forks; the child runs `body` and exits with what it returns. False when
  // the fork failed.
  bool fork(const std::function<int()>& body);
  // Starts `command` with standard input empty and its output appended to
  // `logPath`, or written to the descriptors `out` and `err`.
  bool spawn(const Command& command, const std::string& logPath,
             const ChildSettings& settings = {});
  bool spawn(const Command& command, int out, int err, const ChildSettings& settings = {});

  pid_t pid() const { return pid_; }
  // True while the child has not ended; reaps it once it has.
  bool running();
  // True once the child has ended and been reaped, by `deadline` at the latest.
  bool reap(Clock::time_point deadline);
  // The exit code once the child has ended by itself within `bound`; -1 when
  // it was ended by a signal, or hung and was killed.
  int wait(milliseconds bound = kChildBound);
  // SIGTERM, then wait(bound).
  int stop(milliseconds bound = milliseconds{5000});
  void signal(int sig);
  // SIGKILL, and reaped.
  void kill();
  // Once reaped: the exit code (-1 when a signal ended it), and the signal
  // that ended it (0 for none).
  int exitCode() const;
  int endSignal() const;

 private:
  pid_t pid_ = -1;
  int waitStatus_ = -1;  // as waitpid gave it, once reaped
};

// A pipe whose ends are close-on-exec, so that no program started later
// holds them open and delays the end of file.
struct Pipe {
  Pipe();
  UniqueFd read;
  UniqueFd write;
};
bool writeByte(int fd, char byte = 'x');
// Reads one byte within `bound`; false on timeout or end of file.
bool readByte(int fd, milliseconds bound, char* byte = nullptr);

// Anonymous memory shared with children forked later; null when none.
void* mapShared(size_t bytes);
void unmapShared(void* at, size_t bytes);

// `count` Ts in memory shared with every child forked after it was made. T
// is made of atomics and plain values: it needs no destructor.
template <typename T>
class Shared {
 public:
  explicit Shared(size_t count = 1)
      : count_(count), at_(static_cast<T*>(mapShared(count * sizeof(T)))) {
    for (size_t i = 0; at_ && i < count_; ++i) std::construct_at(at_ + i);
  }
  ~Shared() {
    if (at_) unmapShared(at_, count_ * sizeof(T));
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  explicit operator bool() const { return at_ != nullptr; }
  T* operator->() const { return at_; }
  T& operator*() const { return *at_; }
  T& operator[](size_t i) const { return at_[i]; }

 private:
  size_t count_;
  T* at_;
};

// Switches this (forked) process to `uid`, with the group of the same
// number and no supplementary groups, and re-arms the parent-death signal
// the kernel clears when credentials change.
bool becomeUser(uid_t uid);

// The whole file, or empty when it cannot be read.
std::string readFile(const std::string& path);
// The full path of `program` found in PATH, or empty.
std::string findInPath(const std::string& program);

}  // namespace vornix::test
