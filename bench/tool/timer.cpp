// The benchmark's timer and start-up probe.
//
//   vornix-bench-timer run ROUNDS [--warmup W] -- CMD... [::: CMD...]...
//     Runs the commands in turn, round after round (A, B, A, B, ...), each
//     with standard output sent to /dev/null, and times each run from just
//     before posix_spawn to the return of wait4, on the monotonic clock. The
//     peak resident set of each run comes from wait4's rusage (ru_maxrss).
//     Prints, for each command, the median, 10th and 90th percentile and the
//     least wall time in microseconds, and the median, 10th and 90th
//     percentile and largest peak resident set in KiB; for each pair of
//     commands K after J, the median of the per-round
//     ratios K / J (the paired ratio) and the ratio of the medians, as
//     "ratio K J paired_median R of_medians M".
//     Any run that fails stops the benchmark.
//
//   vornix-bench-timer wait-connect PATH TIMEOUT_MS
//     Exits 0 as soon as a Unix stream socket at PATH accepts a connection,
//     1 when TIMEOUT_MS has passed without.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int64_t nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Sample {
  int64_t wallNs = 0;
  long maxRssKb = 0;
};

struct Command {
  std::vector<char*> argv;  // null-terminated
  std::vector<Sample> samples;
};

bool runOnce(Command& command, int devNull, bool keep) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devNull, STDOUT_FILENO);
  pid_t pid = 0;
  const int64_t start = nowNs();
  const int spawned =
      posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "vornix-bench-timer: cannot start %s: %s\n", command.argv[0],
                 std::strerror(spawned));
    return false;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return false;
  }
  const int64_t elapsed = nowNs() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vornix-bench-timer: %s failed (status %d)\n", command.argv[0], status);
    return false;
  }
  if (keep) command.samples.push_back({elapsed, usage.ru_maxrss});
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

std::vector<double> wallUs(const Command& command) {
  std::vector<double> values;
  for (const Sample& s : command.samples) values.push_back(static_cast<double>(s.wallNs) / 1000.0);
  return values;
}

// Command k against command j, run for run: both ran in every round.
void printRatio(const std::vector<Command>& commands, size_t k, size_t j) {
  std::vector<double> ratios;
  for (size_t i = 0; i < commands[k].samples.size(); ++i) {
    ratios.push_back(static_cast<double>(commands[k].samples[i].wallNs) /
                     static_cast<double>(commands[j].samples[i].wallNs));
  }
  std::printf("ratio %zu %zu paired_median %.3f of_medians %.3f\n", k, j, median(ratios),
              median(wallUs(commands[k])) / median(wallUs(commands[j])));
}

int run(int argc, char** argv) {
  if (argc < 4) return 2;
  const long rounds = std::strtol(argv[2], nullptr, 10);
  long warmup = 3;
  int at = 3;
  if (at + 1 < argc && std::strcmp(argv[at], "--warmup") == 0) {
    warmup = std::strtol(argv[at + 1], nullptr, 10);
    at += 2;
  }
  if (rounds < 1 || at >= argc || std::strcmp(argv[at], "--") != 0) return 2;
  std::vector<Command> commands(1);
  for (++at; at < argc; ++at) {
    if (std::strcmp(argv[at], ":::") == 0) {
      commands.emplace_back();
      continue;
    }
    commands.back().argv.push_back(argv[at]);
  }
  for (Command& command : commands) {
    if (command.argv.empty()) return 2;
    command.argv.push_back(nullptr);
    command.samples.reserve(static_cast<size_t>(rounds));
  }
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull < 0) return 1;
  for (long round = -warmup; round < rounds; ++round) {
    for (Command& command : commands) {
      if (!runOnce(command, devNull, round >= 0)) return 1;
    }
  }
  for (size_t k = 0; k < commands.size(); ++k) {
    const std::vector<double> wall = wallUs(commands[k]);
    std::vector<double> rss;
    for (const Sample& s : commands[k].samples) rss.push_back(static_cast<double>(s.maxRssKb));
    std::printf("cmd %zu median_us %.1f p10_us %.1f p90_us %.1f min_us %.1f rss_median_kb %.0f "
                "rss_p10_kb %.0f rss_p90_kb %.0f maxrss_kb %.0f :",
                k, median(wall), percentile(wall, 0.1), percentile(wall, 0.9),
                *std::min_element(wall.begin(), wall.end()), median(rss), percentile(rss, 0.1),
                percentile(rss, 0.9), *std::max_element(rss.begin(), rss.end()));
    for (char* word : commands[k].argv) {
      if (word) std::printf(" %s", word);
    }
    std::printf("\n");
  }
  for (size_t k = 1; k < commands.size(); ++k) {
    for (size_t j = 0; j < k; ++j) printRatio(commands, k, j);
  }
  return 0;
}

int waitConnect(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* path = argv[2];
  const int64_t deadline = nowNs() + std::strtoll(argv[3], nullptr, 10) * 1000000;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return 2;
  std::strcpy(address.sun_path, path);
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    const int connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (connected == 0) return 0;
    if (nowNs() >= deadline) return 1;
    timespec pause{0, 10 * 1000000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int result = 2;
  if (argc >= 2 && std::strcmp(argv[1], "run") == 0) result = run(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "wait-connect") == 0) result = waitConnect(argc, argv);
  if (result == 2) {
    std::fprintf(stderr,
                 "usage: %s run ROUNDS [--warmup W] -- CMD... [::: CMD...]...\n"
                 "       %s wait-connect PATH TIMEOUT_MS\n",
                 argv[0], argv[0]);
  }
  return result;
}
