// The round-trip floor: two processes exchange 64-byte messages over a Unix
// stream socket pair, the given number of round trips, one write and one read
// per message on each side. Timed as a whole process by the benchmark's
// timer, like the tool; with --report it also prints the time of the
// exchange alone, in nanoseconds, on standard output.
//
// With --poll US every read first asks without sleeping for up to US
// microseconds, giving the CPU up between tries, as the platform's clients
// and runtimes do: the floor of round trips taken that way.
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMessage = 64;

int64_t nowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Microseconds a read asks without sleeping first (--poll).
long pollUs = 0;

bool readExactly(int fd, char* bytes, size_t size) {
  int64_t pollUntil = 0;
  while (size > 0) {
    const int flags = pollUs > 0 && (pollUntil == 0 || nowNs() < pollUntil) ? MSG_DONTWAIT : 0;
    const ssize_t got = ::recv(fd, bytes, size, flags);
    if (got < 0 && errno == EAGAIN && flags != 0) {
      if (pollUntil == 0) pollUntil = nowNs() + pollUs * 1000;
      ::sched_yield();
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool writeExactly(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::write(fd, bytes, size);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROUND_TRIPS [--report] [--poll US]\n", argv[0]);
    return 2;
  }
  const long trips = std::strtol(argv[1], nullptr, 10);
  bool report = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--report") == 0) report = true;
    if (std::strcmp(argv[i], "--poll") == 0 && i + 1 < argc)
      pollUs = std::strtol(argv[++i], nullptr, 10);
  }
  if (pollUs < 0) return 2;
  char message[kMessage];
  std::memset(message, 'x', sizeof message);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(pair[0]);
    while (readExactly(pair[1], message, sizeof message)) {
      if (!writeExactly(pair[1], message, sizeof message)) break;
    }
    std::_Exit(0);
  }
  ::close(pair[1]);
  const int64_t start = nowNs();
  for (long i = 0; i < trips; ++i) {
    if (!writeExactly(pair[0], message, sizeof message) ||
        !readExactly(pair[0], message, sizeof message)) {
      return 1;
    }
  }
  const int64_t elapsed = nowNs() - start;
  ::close(pair[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  if (report) std::printf("%lld\n", static_cast<long long>(elapsed));
  return 0;
}
