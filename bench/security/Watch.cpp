#include "Watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace vornix::bench {
namespace {

// Enough for any right answer; a run that prints more is wrong anyway.
constexpr size_t kMaxPrinted = 64 * 1024;

// `text` on one line, for a report.
std::string oneLine(const std::string& text) {
  std::string line;
  for (char c : text.substr(0, 300)) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      line += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
  }
  return text.size() > 300 ? line + "..." : line;
}

}  // namespace

UniqueFd exitOf(pid_t pid) {
  // Called directly: the C library's declaration of it lacks C linkage.
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool sampleProcess(pid_t pid, ProcessSample* sample) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::FILE* status = std::fopen((folder + "/status").c_str(), "re");
  if (!status) return false;
  bool found = false;
  char line[256];
  while (!found && std::fgets(line, sizeof(line), status)) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "VmRSS: %llu kB", &kib) == 1) {
      sample->rssKib = kib;
      found = true;
    }
  }
  std::fclose(status);
  DIR* fds = ::opendir((folder + "/fd").c_str());
  if (!fds) return false;
  uint64_t count = 0;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(fds);
  sample->descriptors = count;
  return found;
}

Probe::Probe(std::vector<std::string> command, std::string expected, std::chrono::milliseconds gap,
             std::chrono::milliseconds timeout)
    : command_(std::move(command)), expected_(std::move(expected)), gap_(gap), timeout_(timeout) {}

Probe::~Probe() {
  if (!run_) return;
  ::kill(run_->pid, SIGKILL);
  ::waitpid(run_->pid, nullptr, 0);
}

void Probe::fds(std::vector<pollfd>* fds) const {
  if (!run_) return;
  fds->push_back(pollfd{run_->output.get(), POLLIN, 0});
  if (run_->exited) fds->push_back(pollfd{run_->exited.get(), POLLIN, 0});
}

Clock::time_point Probe::due() const { return run_ ? run_->started + timeout_ : nextStart_; }

void Probe::advance(Clock::time_point now, bool startMore) {
  if (run_) {
    drain();
    int status = 0;
    const pid_t ended = ::waitpid(run_->pid, &status, WNOHANG);
    if (ended == run_->pid) {
      drain();
      judge(status, false, now);
    } else if (now >= run_->started + timeout_) {
      ::kill(run_->pid, SIGKILL);
      ::waitpid(run_->pid, &status, 0);
      judge(status, true, now);
    }
  }
  if (!run_ && startMore && now >= nextStart_) start(now);
}

void Probe::start(Clock::time_point now) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ++results_.runs;
    fail(std::string("pipe: ") + std::strerror(errno));
    nextStart_ = now + gap_;
    return;
  }
  UniqueFd reading(pipe[0]);
  UniqueFd writing(pipe[1]);
  std::vector<char*> argv;
  for (const std::string& word : command_) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ++results_.runs;
    fail("cannot start " + command_[0] + ": " + std::strerror(spawned));
    nextStart_ = now + gap_;
    return;
  }
  Run run;
  run.pid = pid;
  run.output = std::move(reading);
  // Without it the run is still judged, only at the owner's next wake-up.
  run.exited = exitOf(pid);
  run.started = now;
  run_ = std::move(run);
}

void Probe::drain() {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(run_->output.get(), chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (run_->printed.size() < kMaxPrinted) run_->printed.append(chunk, static_cast<size_t>(got));
  }
}

void Probe::judge(int waitStatus, bool overran, Clock::time_point now) {
  ++results_.runs;
  results_.startedAt.push_back(run_->started);
  results_.latenciesMs.push_back(
      std::chrono::duration<double, std::milli>(now - run_->started).count());
  if (overran) {
    fail("killed after " + std::to_string(timeout_.count()) +
         " ms; printed: " + oneLine(run_->printed));
  } else if (!WIFEXITED(waitStatus) || WEXITSTATUS(waitStatus) != 0) {
    fail((WIFEXITED(waitStatus) ? "exit " + std::to_string(WEXITSTATUS(waitStatus))
                                : "signal " + std::to_string(WTERMSIG(waitStatus))) +
         "; printed: " + oneLine(run_->printed));
  } else if (run_->printed != expected_) {
    fail("wrong output: " + oneLine(run_->printed));
  } else {
    ++results_.right;
  }
  run_.reset();
  nextStart_ = now + gap_;
}

void Probe::fail(const std::string& why) {
  if (results_.firstFailure.empty()) results_.firstFailure = why;
}

}  // namespace vornix::bench
