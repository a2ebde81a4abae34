/*
 * Reads figures about a process from Linux's /proc files: resident memory, thread count, real uid,
 * soft descriptor limit, and whether SIGTERM is blocked. It also counts open descriptors, and can
 * wait until that count stops changing. Each probe reads the file anew on every call, and gives -1
 * (or false) when the file or line is missing. It also has one setter, raiseFdLimit, for this
 * process's own limit.
 */
#include "Probes.h"

#include <sys/resource.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "Processes.h"

namespace vornix::test {
namespace {

// The number after `key` on the first line of /proc/PID/FILE that starts
// with it.
long procField(pid_t pid, const char* file, const std::string& key) {
  std::istringstream text(readFile("/proc/" + std::to_string(pid) + "/" + file));
  for (std::string line; std::getline(text, line);) {
    // rfind at position 0 tests for a prefix; atol skips the blanks after the key and stops at the
    // unit, so "VmRSS:   5120 kB" gives 5120.
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

}  // namespace

long residentKiB(pid_t pid) { return procField(pid, "status", "VmRSS:"); }

long openFds(pid_t pid) {
  std::error_code error;
  long count = 0;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error),
       end;
       !error && entry != end; entry.increment(error)) {
    ++count;
  }
  // A directory that cannot be opened, such as that of a process gone, gives -1 rather than a
  // partial count.
  return error ? -1 : count;
}

long settledFds(pid_t pid) {
  long last = openFds(pid);
  auto since = Clock::now();
  const bool settled = eventually(
      [&] {
        const long now = openFds(pid);
        if (now != last) {
          last = now;
          since = Clock::now();
        }
        // The 100 ms window restarts at each change, so counts 12, 14, 14… settle only 100 ms
        // after the last change to 14.
        return Clock::now() - since >= milliseconds{100};
      },
      milliseconds{10000});
  return settled ? last : -1;
}

long softFdLimit(pid_t pid) { return procField(pid, "limits", "Max open files"); }

long threads(pid_t pid) { return procField(pid, "status", "Threads:"); }

// The Uid: line lists real, effective, saved and filesystem uids, and atol takes the first; -1
// casts to (uid_t)-1.
uid_t realUid(pid_t pid) { return static_cast<uid_t>(procField(pid, "status", "Uid:")); }

bool takesStopRequests(pid_t pid) {
  std::istringstream text(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(text, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      const unsigned long long blocked = std::strtoull(line.c_str() + 7, nullptr, 16);
      // SigBlk is a hex mask with signal n at bit n-1; SIGTERM (15) is bit 14, 0x4000.
      return (blocked >> (SIGTERM - 1)) & 1;
    }
  }
  return false;
}

void raiseFdLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    // A failure of setrlimit is ignored and leaves the limit as it was.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace vornix::test
