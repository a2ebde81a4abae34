/*
 * Starts child processes and waits for them with deadlines, polling every few milliseconds rather
 * than blocking. Exec builds a program's argv and environment in the parent before the fork.
 * Child::fork then forks, and the child redirects its descriptors, applies ChildSettings and calls
 * execve. Child keeps the pid while the child lives, and the waitpid status once it is reaped;
 * pid_ becomes -1 at that point, and every later call takes it as "nothing to do". runProgram uses
 * one deadline for several steps in turn: it spawns, closes its own copies of the pipes' write
 * ends, drains both pipes, reaps, and kills the child when the deadline passes.
 */
#include "Processes.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>

// Exec copies the inherited environment from here.
extern char** environ;

namespace vornix::test {
namespace {

// The trailing '=' makes the prefix test match this name exactly, not a longer one.
constexpr char kManagerVariable[] = "VORNIX_SERVICE_MANAGER=";
// Between two looks at something that is not ready yet.
constexpr int kPollIntervalMs = 3;

// Rounds down, so less than 1 ms left counts as expired; poll would otherwise get 0 and spin.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// A poll on no descriptors is a plain sleep of `ms`; a signal may end it early, which only
// shortens one polling interval.
void pause(int ms) { ::poll(nullptr, 0, ms); }

// argv and envp of `command`, made before a fork: after it, a child of a
// threaded process may only make async-signal-safe calls.
class Exec {
 public:
  // words_ and variables_ are complete before pointersTo runs, because adding to them later could
  // move the buffers the pointers refer to.
  explicit Exec(const Command& command) : path_(command.path) {
    words_.push_back(command.name.empty() ? command.path : command.name);
    words_.insert(words_.end(), command.args.begin(), command.args.end());
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!replaced(*entry, command.environment)) variables_.emplace_back(*entry);
    }
    variables_.insert(variables_.end(), command.environment.begin(), command.environment.end());
    argv_ = pointersTo(words_);
    envp_ = pointersTo(variables_);
  }
  const char* path() const { return path_.c_str(); }
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  // Inherited variables that the command sets itself go, and so does the
  // manager's path: a test names it, or there is none.
  static bool replaced(const char* inherited, const std::vector<std::string>& own) {
    if (std::strncmp(inherited, kManagerVariable, sizeof kManagerVariable - 1) == 0) return true;
    const char* equals = std::strchr(inherited, '=');
    // The length includes the '=', so an own "PATH=x" replaces "PATH=..." but not "PATHS=..."; an
    // entry without '=' gets length 0 and is kept.
    const size_t length = equals ? static_cast<size_t>(equals - inherited) + 1 : 0;
    for (const std::string& variable : own) {
      if (length != 0 && variable.compare(0, length, inherited, length) == 0) return true;
    }
    return false;
  }

  // Each pointer points into a string's buffer, and the list ends with the null entry that execve
  // requires.
  static std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  std::string path_;
  std::vector<std::string> words_;
  std::vector<std::string> variables_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// waitpid that gives up at the deadline; true when the child was reaped.
bool reapBy(pid_t pid, Clock::time_point deadline, int* waitStatus) {
  for (;;) {
    // With WNOHANG, 0 means the child is still running.
    const pid_t done = ::waitpid(pid, waitStatus, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // not ours any more
    if (remainingMs(deadline) == 0) return false;
    pause(kPollIntervalMs);
  }
}

// SIGKILL cannot be caught, so the blocking wait ends; it is retried only when a signal interrupts
// it.
void killAndReap(pid_t pid, int* waitStatus) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, waitStatus, 0) < 0 && errno == EINTR) {}
}

// Reads both pipes until both end or the deadline passes.
bool drain(UniqueFd& out, UniqueFd& err, Outcome* outcome, Clock::time_point deadline) {
  struct Stream {
    UniqueFd& fd;
    std::string& text;
  } streams[] = {{out, outcome->out}, {err, outcome->err}};
  while (out || err) {
    pollfd fds[2];
    nfds_t count = 0;
    for (const Stream& stream : streams) {
      // Pipes already at end of file are left out, so count is 1 or 2.
      if (stream.fd) fds[count++] = pollfd{stream.fd.get(), POLLIN, 0};
    }
    const int ms = remainingMs(deadline);
    if (ms == 0) return false;
    const int ready = ::poll(fds, count, ms);
    if (ready < 0 && errno == EINTR) continue;
    // An error of poll other than EINTR ends the read as if both pipes had ended.
    if (ready < 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
      // revents also reports POLLHUP; the read that follows then returns 0 and closes that end.
      if (fds[i].revents == 0) continue;
      for (Stream& stream : streams) {
        if (!stream.fd || stream.fd.get() != fds[i].fd) continue;
        // Output longer than the block arrives over several rounds of the loop.
        char block[4096];
        const ssize_t got = ::read(stream.fd.get(), block, sizeof block);
        if (got > 0) {
          stream.text.append(block, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          stream.fd.reset();
        }
      }
    }
  }
  return true;
}

}  // namespace

// The condition is tested before the deadline, so it is tested at least once even with a bound of
// 0.
bool eventually(const std::function<bool()>& condition, milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    pause(kPollIntervalMs);
  }
}

long elapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - since).count());
}

// gtest finds this function by argument-dependent lookup in the namespace of Outcome.
void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "{exit " << outcome.exitStatus << ", signal " << outcome.signal
      << (outcome.timedOut ? ", TIMED OUT" : "") << ",\n stdout \"" << outcome.out
      << "\",\n stderr \"" << outcome.err << "\"}";
}

// The child writes stderr into err, and stdout into the out pipe, the given file, or a pipe whose
// read end is already closed.
Outcome runProgram(const Command& command, milliseconds timeout, const Output& output) {
  Outcome outcome;
  Pipe out, err;
  UniqueFd file;
  int stdoutFd = out.write.get();
  switch (output.to) {
    case Output::To::kCaptured: break;
    case Output::To::kFile:
      // Without O_CREAT the file must already exist, such as /dev/full; O_CLOEXEC does not carry
      // over to the copy that dup2 makes as descriptor 1.
      file.reset(::open(output.file.c_str(), O_WRONLY | O_CLOEXEC));
      stdoutFd = file.get();
      break;
    case Output::To::kClosedPipe: out.read.reset(); break;
  }
  ChildSettings settings;
  settings.ignoreSigpipe = output.to == Output::To::kClosedPipe;
  Child child;
  // This covers a pipe that could not be made (for a captured stdout, stdoutFd is then -1), a file
  // that could not be opened, and a failed fork; exitStatus stays -1.
  if (!err.read || stdoutFd < 0 || !child.spawn(command, stdoutFd, err.write.get(), settings)) {
    outcome.err = "test kit: cannot start " + command.path;
    return outcome;
  }
  // While this process holds the write ends, the read ends never see end of file, and drain would
  // run until the deadline.
  out.write.reset();
  err.write.reset();
  const Clock::time_point deadline = Clock::now() + timeout;
  // Draining comes before reaping, because a child that fills a pipe's buffer blocks and would
  // never exit.
  if (!drain(out.read, err.read, &outcome, deadline) || !child.reap(deadline)) {
    outcome.timedOut = true;
    // kill reaps the child, so a hung program reports signal 9 and exit status -1.
    child.kill();
  }
  outcome.exitStatus = child.exitCode();
  outcome.signal = child.endSignal();
  return outcome;
}

// The moved-from Child gets pid -1, so its destructor kills nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), waitStatus_(other.waitStatus_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Any child this object already owns is killed and reaped before it takes the other one.
    kill();
    pid_ = std::exchange(other.pid_, -1);
    waitStatus_ = other.waitStatus_;
  }
  return *this;
}

// An earlier child is killed first, so one Child never owns two processes.
bool Child::fork(const std::function<int()>& body) {
  kill();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect; then the parent pid no longer matches and
    // the child ends at once.
    if (::getppid() != parent) ::_exit(127);
    // _exit: the atexit handlers and stdio buffers are the parent's.
    ::_exit(body());
  }
  pid_ = pid;
  // Resets the status left by any earlier child, so exitCode gives -1 until this one is reaped.
  waitStatus_ = -1;
  return pid_ > 0;
}

bool Child::spawn(const Command& command, const std::string& logPath,
                  const ChildSettings& settings) {
  // O_APPEND lets restarts and several children share one log; the descriptor closes here after
  // the fork, while the child keeps its copies made by dup2.
  const UniqueFd log(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  return log && spawn(command, log.get(), log.get(), settings);
}

bool Child::spawn(const Command& command, int out, int err, const ChildSettings& settings) {
  // Built before the fork: the lambda runs in the child and only reads from it.
  const Exec exec(command);
  const uid_t self = ::geteuid();
  return fork([&] {
    const int in = ::open("/dev/null", O_RDONLY);
    // Each setup step has its own exit code: 126 for redirection, 125 for the uid, 124 for the
    // limit, and 127 when execve fails.
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) return 126;
    // becomeUser is called only for another uid, because setgroups needs privilege that an
    // unprivileged test does not have.
    if (settings.uid && *settings.uid != self && !becomeUser(*settings.uid)) return 125;
    ::umask(settings.umask);
    // An ignored disposition survives execve, while a handler would be reset.
    if (settings.ignoreSigpipe) ::signal(SIGPIPE, SIG_IGN);
    if (settings.fdLimit != 0) {
      // The hard limit is set too, so the program cannot raise its own limit again.
      const rlimit limit{settings.fdLimit, settings.fdLimit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 124;
    }
    ::execve(exec.path(), exec.argv(), exec.envp());
    return 127;
  });
}

bool Child::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == 0) return true;
  // A waitpid error leaves no status, so exitCode gives -1.
  waitStatus_ = done == pid_ ? status : -1;
  pid_ = -1;
  return false;
}

bool Child::reap(Clock::time_point deadline) {
  // A child that was never started or is already reaped counts as reaped.
  if (pid_ <= 0) return true;
  int status = 0;
  if (!reapBy(pid_, deadline, &status)) return false;
  waitStatus_ = status;
  pid_ = -1;
  return true;
}

int Child::wait(milliseconds bound) {
  // A child that hangs past the bound is killed, so it never outlives the wait.
  if (!reap(Clock::now() + bound)) {
    kill();
    return -1;
  }
  return exitCode();
}

int Child::stop(milliseconds bound) {
  // After the child has ended this sends nothing, and wait gives the exit code already stored.
  signal(SIGTERM);
  return wait(bound);
}

void Child::signal(int sig) {
  // The guard matters: kill with pid -1 would signal every process this one may signal, and pid 0
  // its whole group.
  if (pid_ > 0) ::kill(pid_, sig);
}

void Child::kill() {
  if (pid_ <= 0) return;
  killAndReap(pid_, &waitStatus_);
  pid_ = -1;
}

int Child::exitCode() const {
  // A waitStatus_ of -1 means not reaped or unknown.
  return waitStatus_ >= 0 && WIFEXITED(waitStatus_) ? WEXITSTATUS(waitStatus_) : -1;
}

int Child::endSignal() const {
  return waitStatus_ >= 0 && WIFSIGNALED(waitStatus_) ? WTERMSIG(waitStatus_) : 0;
}

Pipe::Pipe() {
  int fds[2];
  // On failure both ends stay empty, which callers test.
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    read.reset(fds[0]);
    write.reset(fds[1]);
  }
}

bool writeByte(int fd, char byte) {
  for (;;) {
    const ssize_t sent = ::write(fd, &byte, 1);
    if (sent == 1) return true;
    if (sent < 0 && errno == EINTR) continue;
    return false;
  }
}

bool readByte(int fd, milliseconds bound, char* byte) {
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    const int left = remainingMs(deadline);
    if (left == 0) return false;
    // Polling first bounds the wait; a blocking read alone could wait forever.
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char got = 0;
    const ssize_t n = ::read(fd, &got, 1);
    if (n < 0 && errno == EINTR) continue;
    // 0 bytes means the writer closed its end without writing.
    if (n != 1) return false;
    if (byte) *byte = got;
    return true;
  }
}

void* mapShared(size_t bytes) {
  // MAP_SHARED anonymous memory stays shared with children forked afterwards, unlike ordinary
  // memory, which each child gets as a copy.
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

void unmapShared(void* at, size_t bytes) { ::munmap(at, bytes); }

bool becomeUser(uid_t uid) {
  // setgroups and setgid need privilege, so they come before setuid gives it up.
  if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(uid)) != 0 ||
      ::setuid(uid) != 0) {
    return false;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  return true;
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened leaves the stream empty, so the result is "".
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string findInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH entry means the current folder: "/usr/bin::/bin" tries "/usr/bin/x", "./x",
    // then "/bin/x".
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace vornix::test
