/*
 * Reads the scheduler's view of the CPUs for EarlyAsking: the affinity count is learnt once and
 * cached, while cpusCrowded reads /proc/loadavg afresh on each call and compares its runnable
 * count with that count.
 */
#include "CpuLoad.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <charconv>

#include "UniqueFd.h"

namespace vornix {

namespace {

// The CPUs this process may run on, learnt once; 0 when unknown.
int allowedCpus() {
  // A function-local static, so the affinity is read once, by whichever thread calls first.
  static const int count = [] {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  }();
  return count;
}

}  // namespace

// An unknown count (0) counts as paying off too.
bool pollingPaysOff() { return allowedCpus() != 1; }

int runnableTasks(std::string_view loadavg) {
  // "0.01 0.66 0.94 1/115 9333": three averages, then RUNNABLE/ALL.
  size_t at = 0;
  // For "0.01 0.66 0.94 1/115 9333" the three spaces leave `at` on "1/115", which parses as 1.
  for (int field = 0; field < 3; ++field) {
    at = loadavg.find(' ', at);
    if (at == std::string_view::npos) return -1;
    ++at;
  }
  int runnable = -1;
  const char* end = loadavg.data() + loadavg.size();
  const auto parsed = std::from_chars(loadavg.data() + at, end, runnable);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != '/' || runnable < 0) {
    return -1;
  }
  return runnable;
}

bool cpusCrowded() {
  const UniqueFd file(::open("/proc/loadavg", O_RDONLY | O_CLOEXEC));
  if (!file) return true;
  char text[128];
  ssize_t got;
  do {
    got = ::read(file.get(), text, sizeof text);
  } while (got < 0 && errno == EINTR);
  // An unreadable or empty file counts as crowded.
  if (got <= 0) return true;
  const int runnable = runnableTasks(std::string_view(text, static_cast<size_t>(got)));
  const int cpus = allowedCpus();
  return runnable < 0 || cpus == 0 || runnable > cpus;
}

}  // namespace vornix
