/*
 * Starts and stops background programs, runs a set of forked client processes from a common start,
 * and reads a few facts about processes from /proc. A Daemon forks and execs a program with its
 * output sent to a log, and ends it with SIGTERM, then SIGKILL after five seconds, through reapBy
 * and killAndReap. runClients gives each child a slot in anonymous shared memory mapped before
 * fork, where the child reports that setup is done and, after its work, its counts and end time.
 * The parent holds every child on a pipe until all are set up, then closes the pipe so all start
 * at once, and reads the slots as it reaps.
 */
#include "Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace vornix::load {
namespace {

// poll with no descriptors serves as a sleep of ms milliseconds.
void pauseMs(int ms) { ::poll(nullptr, 0, ms); }

// Reaps `pid` by the deadline; false when it is still running then.
bool reapBy(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    // An error other than EINTR, such as the child having been reaped already, is taken as done,
    // so the caller does not go on to kill it.
    if (done < 0 && errno != EINTR) return true;
    if (Clock::now() >= deadline) return false;
    pauseMs(2);
  }
}

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  // Blocks until the killed child is reaped, retrying on EINTR, so no zombie is left.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// One client process's slot in memory shared by all of them.
struct Slot {
  std::atomic<int> ready{0};
  std::atomic<int> done{0};
  std::atomic<uint64_t> roundTrips{0};
  std::atomic<uint64_t> failures{0};
  std::atomic<int64_t> endNs{0};
};

class SharedSlots {
 public:
  explicit SharedSlots(size_t count) : count_(count) {
    // The mapping is shared and anonymous, so children forked after this write to the same pages
    // the parent reads; on failure slots_ stays null and the object tests false.
    void* at = ::mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return;
    slots_ = static_cast<Slot*>(at);
    for (size_t i = 0; i < count_; ++i) std::construct_at(slots_ + i);
  }
  ~SharedSlots() {
    if (slots_) ::munmap(slots_, bytes());
  }
  SharedSlots(const SharedSlots&) = delete;
  SharedSlots& operator=(const SharedSlots&) = delete;
  explicit operator bool() const { return slots_ != nullptr; }
  Slot& operator[](size_t i) const { return slots_[i]; }

 private:
  // The same size is used to map and to unmap.
  size_t bytes() const { return count_ * sizeof(Slot); }
  size_t count_;
  Slot* slots_ = nullptr;
};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool Daemon::start(const std::string& path, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment, const std::string& logPath) {
  stop();
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> argvPointers, envPointers;
  for (std::string& s : argv) argvPointers.push_back(s.data());
  for (std::string& s : env) envPointers.push_back(s.data());
  argvPointers.push_back(nullptr);
  envPointers.push_back(nullptr);
  const pid_t parent = ::getpid();
  // argv and env are built before fork so the child only has to fill in descriptors and exec; the
  // pointer vectors point into strings that live until after execve.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // PDEATHSIG kills the child when the parent dies; a parent that already died between fork and
    // prctl is caught by the changed parent pid.
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || log < 0 || ::dup2(in, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0) {
      ::_exit(127);
    }
    ::execve(path.c_str(), argvPointers.data(), envPointers.data());
    ::_exit(127);
  }
  // True once fork succeeds; a failed open, dup2 or execve shows only later, as the child ending
  // with status 127.
  pid_ = pid;
  return pid_ > 0;
}

bool Daemon::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  // The child has ended (or cannot be waited for) and has been reaped, so pid_ is cleared and stop
  // will not signal a pid that may be reused.
  pid_ = -1;
  return false;
}

void Daemon::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  if (!reapBy(pid_, Clock::now() + std::chrono::seconds(5), &status)) killAndReap(pid_);
  pid_ = -1;
}

RunResult runClients(int processes, const Client& client, std::chrono::seconds bound) {
  RunResult result;
  const auto count = static_cast<size_t>(processes);
  SharedSlots slots(count);
  int go[2];
  // O_CLOEXEC keeps the write end out of any program exec'd meanwhile, which would otherwise hold
  // it open and keep the children's reads from ever seeing end of file.
  if (!slots || ::pipe2(go, O_CLOEXEC) != 0) {
    result.processesFailed = processes;
    return result;
  }
  const pid_t parent = ::getpid();
  std::vector<pid_t> pids;
  for (size_t i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::close(go[1]);
      Slot& slot = slots[i];
      // A failed setup leaves ready and done at 0, so this process is counted as failed.
      if (!client.setup()) ::_exit(2);
      slot.ready = 1;
      char byte = 0;
      // End of file on the pipe is the signal to start.
      while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {}
      const ClientCounts counts = client.work();
      slot.roundTrips = counts.roundTrips;
      slot.failures = counts.failures;
      slot.endNs = nowNs();
      slot.done = 1;
      ::_exit(0);
    }
    pids.push_back(pid);  // -1 when the fork failed: slot i stays empty
  }
  ::close(go[0]);

  // Every process set up (or ended trying) before the clock starts.
  const Clock::time_point setupDeadline = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    size_t settled = 0;
    for (size_t i = 0; i < pids.size(); ++i) {
      // Set up, never started, or ended while trying.
      const bool ended = pids[i] <= 0 || ::waitpid(pids[i], nullptr, WNOHANG) == pids[i];
      if (ended) pids[i] = -1;
      if (slots[i].ready == 1 || ended) ++settled;
    }
    if (settled == pids.size() || Clock::now() >= setupDeadline) break;
    pauseMs(2);
  }
  const int64_t startNs = nowNs();
  ::close(go[1]);

  const Clock::time_point deadline = Clock::now() + bound;
  int64_t lastEndNs = startNs;
  for (size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    // All children share one deadline measured from the start, so bound limits the whole run; a
    // child still running then is killed and, lacking done, counted as failed.
    if (pids[i] > 0 && !reapBy(pids[i], deadline, &status)) killAndReap(pids[i]);
    const Slot& slot = slots[i];
    if (slot.done != 1) {
      ++result.processesFailed;
      continue;
    }
    result.roundTrips += slot.roundTrips;
    result.failures += slot.failures;
    lastEndNs = std::max<int64_t>(lastEndNs, slot.endNs);
  }
  // lastEndNs starts at startNs, so with no finished slot seconds is 0; with a start at 1.0 s and
  // ends at 3.5 s and 4.2 s it is 3.2.
  result.seconds = static_cast<double>(lastEndNs - startNs) / 1e9;
  return result;
}

bool connectable(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit in sun_path, so a path as long as the array is
  // refused.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string findInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  // Unset PATH falls back to "/usr/bin:/bin"; an empty entry means the current folder, and the
  // first executable match wins: for "/a::/b" the tries are /a/x, ./x and /b/x.
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // For a line like "VmRSS:     1234 kB", atol skips the spaces after the tag and stops at the
    // next space, giving 1234; with no such line or no readable file the result is -1.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

long openFds(pid_t pid) {
  std::error_code error;
  long count = 0;
  // The error_code forms keep a missing process or a denied folder from throwing; any error while
  // listing makes the result -1.
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error),
       end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  return error ? -1 : count;
}

}  // namespace vornix::load
