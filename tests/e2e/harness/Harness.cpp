/*
 * Runs the built programs as child processes, always with bounded waits. runProgram starts a
 * program with posix_spawn, reading empty input and writing to close-on-exec pipes, and drains
 * both pipes with poll until they reach end of file or the deadline passes; then it reaps the
 * child or kills it. Background forks a long-running daemon whose output goes to a log file.
 * Platform makes a temporary folder, starts a service manager there and waits until its socket
 * accepts a connection. Hosts are then started against it, and registration is confirmed by
 * running the tool's check command. Every child's environment drops any inherited
 * VORNIX_SERVICE_MANAGER, so only the value passed in points a client anywhere.
 */
#include "Harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>

#include "vornix/TextOutput.h"

extern char** environ;

namespace vornix::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The prefix keeps the "=", so comparing sizeof - 1 characters matches only this exact variable
// name, not a longer name that begins with it.
constexpr char kEnvironmentName[] = "VORNIX_SERVICE_MANAGER=";
// Between two looks at something that is not ready yet.
constexpr int kPollIntervalMs = 5;

// The result is clamped at 0 because callers pass it to poll, where a negative timeout would wait
// forever; 0 also serves as the sign that the deadline has passed.
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

// poll with no descriptors sleeps for `ms` milliseconds.
void pause(int ms) { ::poll(nullptr, 0, ms); }

// A NULL-terminated array of pointers into strings that outlive it.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  // The pointers stay valid only while `strings` is neither resized nor destroyed, so callers keep
  // both vectors alive until posix_spawn or execve returns.
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Example: with VORNIX_SERVICE_MANAGER=/a inherited and extra {"VORNIX_SERVICE_MANAGER=/b"}, the
// child sees only /b.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kEnvironmentName, sizeof kEnvironmentName - 1) != 0) {
      result.emplace_back(*entry);
    }
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

pid_t spawn(const std::string& path, std::vector<std::string> argv,
            const std::vector<std::string>& environment, FileActions& actions) {
  // argv is taken by value because pointersTo needs writable strings. posix_spawn returns an error
  // number instead of setting errno, so failure is reduced to -1.
  std::vector<std::string> env = childEnvironment(environment);
  std::vector<char*> argvPointers = pointersTo(argv);
  std::vector<char*> envPointers = pointersTo(env);
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), actions.get(), nullptr, argvPointers.data(),
                  envPointers.data()) != 0) {
    return -1;
  }
  return pid;
}

// Resetting to -1 makes a second call a no-op, which the read loop and the final cleanup rely on.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// waitpid that gives up at the deadline; true when the child was reaped.
bool reapBy(pid_t pid, Clock::time_point deadline, int* waitStatus) {
  for (;;) {
    const pid_t done = ::waitpid(pid, waitStatus, WNOHANG);
    if (done == pid) return true;
    // ECHILD means there is no child to wait for, so it counts as reaped and *waitStatus is left
    // as it was.
    if (done < 0 && errno != EINTR) return true;  // not ours any more
    if (remainingMs(deadline) == 0) return false;
    pause(kPollIntervalMs);
  }
}

// SIGKILL cannot be caught, so this blocking wait always ends.
void killAndReap(pid_t pid, int* waitStatus) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, waitStatus, 0) < 0 && errno == EINTR) {
  }
}

bool connectable(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The length must leave room for the terminating NUL in sun_path; a path that is too long counts
  // as not connectable.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void PrintTo(const Outcome& outcome, std::ostream* os) {
  *os << "{exit " << outcome.exitStatus << ", signal " << outcome.signal
      << (outcome.timedOut ? ", TIMED OUT" : "") << ",\n stdout \"" << outcome.out
      << "\",\n stderr \"" << outcome.err << "\"}";
}

Outcome runProgram(const std::string& path, const std::string& name,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, milliseconds timeout) {
  Outcome outcome;
  // Ends start at -1 so that closeFd skips any pipe that was never opened.
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // Close-on-exec, so that no other child holds these open and delays EOF.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    for (int& fd : outPipe) closeFd(fd);
    for (int& fd : errPipe) closeFd(fd);
    outcome.err = "harness: pipe failed";
    return outcome;
  }
  FileActions actions;
  // Standard input comes from /dev/null, so a child that reads it gets end of file at once rather
  // than the test's own input.
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), outPipe[1], 1);
  posix_spawn_file_actions_adddup2(actions.get(), errPipe[1], 2);
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t pid = spawn(path, argv, environment, actions);
  // The parent's write ends must be closed here, or the read ends never reach end of file and
  // every run would last until the timeout.
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (pid < 0) {
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    outcome.err = "harness: cannot start " + path;
    return outcome;
  }

  const Clock::time_point deadline = Clock::now() + timeout;
  // Each Stream holds references, so closing through it also sets outPipe[0] or errPipe[0] to -1,
  // which ends the loop.
  struct Stream {
    int& fd;
    std::string& text;
  } streams[] = {{outPipe[0], outcome.out}, {errPipe[0], outcome.err}};
  while (outPipe[0] >= 0 || errPipe[0] >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    for (const Stream& stream : streams) {
      if (stream.fd >= 0) fds[count++] = pollfd{stream.fd, POLLIN, 0};
    }
    const int ms = remainingMs(deadline);
    if (ms == 0) {
      outcome.timedOut = true;
      break;
    }
    const int ready = ::poll(fds, count, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (nfds_t i = 0; i < count; ++i) {
      // At end of file revents carries POLLHUP, and the read below then returns 0 and closes that
      // stream.
      if (fds[i].revents == 0) continue;
      for (Stream& stream : streams) {
        if (stream.fd != fds[i].fd) continue;
        char block[4096];
        const ssize_t got = ::read(stream.fd, block, sizeof block);
        if (got > 0) {
          stream.text.append(block, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          closeFd(stream.fd);
        }
      }
    }
  }
  closeFd(outPipe[0]);
  closeFd(errPipe[0]);

  int waitStatus = 0;
  // The child is killed if output stopped at the deadline, or if the output closed but the child
  // did not exit before the same deadline.
  if (outcome.timedOut || !reapBy(pid, deadline, &waitStatus)) {
    outcome.timedOut = true;
    killAndReap(pid, &waitStatus);
  }
  // exitStatus stays -1 when a signal ended the child; signal stays 0 when it exited.
  if (WIFEXITED(waitStatus)) outcome.exitStatus = WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) outcome.signal = WTERMSIG(waitStatus);
  return outcome;
}

// The source is left with pid -1, so its destructor does not stop the process it handed over.
Background::Background(Background&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), waitStatus_(other.waitStatus_) {}

Background& Background::operator=(Background&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    waitStatus_ = other.waitStatus_;
  }
  return *this;
}

bool Background::start(const std::string& path, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment, const std::string& logPath) {
  // Any process started earlier by this object is stopped first.
  stop();
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls.
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = childEnvironment(environment);
  std::vector<char*> argvPointers = pointersTo(argv);
  std::vector<char*> envPointers = pointersTo(env);
  // The parent pid is taken before fork, so the child can tell that the parent died before prctl
  // took effect.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A daemon must not outlive a test process that crashed or was killed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    // O_APPEND lets restarts add to the same log; any failure during setup exits with 127.
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || log < 0 || ::dup2(in, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) {
      ::_exit(127);
    }
    ::execve(path.c_str(), argvPointers.data(), envPointers.data());
    ::_exit(127);
  }
  // When fork fails, pid is -1 and start returns false.
  pid_ = pid;
  waitStatus_ = -1;
  return pid_ >= 0;
}

bool Background::running() {
  if (pid_ < 0) return false;
  int waitStatus = 0;
  // If waitpid reports an error, the pid is dropped and waitStatus_ keeps its last value.
  const pid_t done = ::waitpid(pid_, &waitStatus, WNOHANG);
  if (done == 0) return true;
  if (done == pid_) waitStatus_ = waitStatus;
  pid_ = -1;
  return false;
}

int Background::stop(milliseconds bound) {
  // Once the process has been reaped, each later call returns the same stored status.
  if (pid_ < 0) return waitStatus_;
  int waitStatus = 0;
  ::kill(pid_, SIGTERM);
  if (!reapBy(pid_, Clock::now() + bound, &waitStatus)) killAndReap(pid_, &waitStatus);
  pid_ = -1;
  waitStatus_ = waitStatus;
  return waitStatus_;
}

Platform::Platform() {
  char pattern[] = "/tmp/vornix-e2e-XXXXXX";
  // mkdtemp replaces the X's in `pattern` in place, so `pattern` then holds the folder's name.
  if (::mkdtemp(pattern) == nullptr) {
    error_ = std::string("cannot create a runtime folder: ") + std::strerror(errno);
    return;
  }
  dir_ = pattern;
  // On failure ready_ stays false, error_ says why, and the destructor still removes the folder.
  if (!manager_.start(VORNIX_SERVICEMANAGER_BIN, {"--socket", socketPath()}, {},
                      dir_ + "/servicemanager.log")) {
    error_ = "cannot start " VORNIX_SERVICEMANAGER_BIN;
    return;
  }
  ready_ = waitForSocket(manager_);
}

Platform::~Platform() {
  // Hosts are stopped newest first, then the manager, and finally the folder with its logs and
  // socket is removed.
  stopServices();
  manager_.stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool Platform::waitForSocket(Background& daemon) {
  const Clock::time_point deadline = Clock::now() + kStartTimeout;
  // Each round first tries to connect, then checks (reaping it if needed) whether the daemon has
  // ended, then checks the deadline.
  while (!connectable(socketPath())) {
    if (!daemon.running()) {
      error_ = "the service manager ended before it listened:\n" + logs();
      return false;
    }
    if (remainingMs(deadline) == 0) {
      error_ = "the service manager did not listen in time:\n" + logs();
      return false;
    }
    pause(kPollIntervalMs);
  }
  return true;
}

bool Platform::startServices(const std::vector<std::string>& args,
                             const std::vector<std::string>& names, const std::string& path) {
  if (!ready_) return false;
  Background host;
  // Logs are named host0.log, host1.log, and so on; the counter advances even when the start
  // fails, so no name is reused.
  const std::string log = dir_ + "/host" + std::to_string(hostsStarted_++) + ".log";
  if (!host.start(path, args, {environment()}, log)) {
    error_ = "cannot start " + path;
    return false;
  }
  // The host is stored before the registration wait, so it is stopped even when that wait fails.
  hosts_.push_back(std::move(host));
  for (const std::string& name : names) {
    if (!waitForService(name)) {
      error_ = "service " + name + " was not registered in time:\n" + logs();
      return false;
    }
  }
  return true;
}

bool Platform::waitForService(const std::string& name, milliseconds bound) const {
  const Clock::time_point deadline = Clock::now() + bound;
  const std::string found = "Service " + name + ": found\n";
  for (;;) {
    // Each check run gets the time left plus 1000 ms, so a run started at the deadline still has
    // 1000 ms to finish; only an exact match of the whole output counts.
    if (vornix({"check", name}, milliseconds{remainingMs(deadline) + 1000}).out == found) {
      return true;
    }
    if (remainingMs(deadline) == 0) return false;
    pause(kPollIntervalMs);
  }
}

void Platform::stopServices() {
  while (!hosts_.empty()) {
    // pop_back then destroys an already stopped Background, whose stop returns its stored status.
    hosts_.back().stop();
    hosts_.pop_back();
  }
}

Outcome Platform::vornix(const std::vector<std::string>& args, milliseconds timeout) const {
  return runProgram(VORNIX_BIN, "vornix", args, {environment()}, timeout);
}

std::string Platform::logs() const {
  std::string text;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(dir_, error), end; !error && entry != end;
       entry.increment(error)) {
    // Only .log files are gathered; an error while listing the folder ends the listing quietly.
    if (entry->path().extension() != ".log") continue;
    text += "--- " + entry->path().filename().string() + "\n" + readFile(entry->path().string());
  }
  return text;
}

Outcome vornixWithoutManager(const std::vector<std::string>& args) {
  return runProgram(VORNIX_BIN, "vornix", args,
                    {std::string(kEnvironmentName) + "/nonexistent/vornix-e2e/sm.sock"});
}

std::string printed(const Parcel& parcel) {
  // The parcel's text is written to an anonymous in-memory file rather than to a real descriptor;
  // the inner scope ends the TextOutput before the file is read.
  const int fd = ::memfd_create("parcel-print", 0);
  if (fd < 0) return "harness: memfd_create failed";
  {
    TextOutput out(fd, 4096, nullptr);
    parcel.print(out, 0);
    out.flush();
  }
  std::string text;
  char block[4096];
  ssize_t got = 0;
  off_t at = 0;
  // pread reads from offset 0 because writing left the file offset at the end.
  while ((got = ::pread(fd, block, sizeof block, at)) > 0) {
    text.append(block, static_cast<size_t>(got));
    at += got;
  }
  ::close(fd);
  return text;
}

std::string resultLine(const Parcel& reply) { return "Result: " + printed(reply) + "\n"; }

void expectOutcome(const Outcome& actual, const Expected& expected) {
  // Each field is checked on its own, so a failure reports every difference at once.
  EXPECT_FALSE(actual.timedOut) << "the run did not end in time";
  EXPECT_EQ(actual.signal, 0);
  EXPECT_EQ(actual.out, expected.out) << "standard output";
  EXPECT_EQ(actual.err, expected.err) << "standard error";
  EXPECT_EQ(actual.exitStatus, expected.exitStatus) << "exit status";
}

const char* const kUsage =
    "Usage: vornix [-h|-?]\n"
    "       vornix list\n"
    "       vornix check SERVICE\n"
    "       vornix call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

}  // namespace vornix::e2e
