#include "ProcessIdentity.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace vornix {

// The number conversions here are <charconv>'s, not the C library's: this
// runs in every client that checks a host, and the C library's printf and
// strtoull code would add their pages to each short-lived process.
status_t processStartTime(pid_t pid, uint64_t* startTime) {
  char path[32] = "/proc/";
  const std::to_chars_result digits =
      std::to_chars(path + 6, path + sizeof path - sizeof "/stat", static_cast<int>(pid));
  std::memcpy(digits.ptr, "/stat", sizeof "/stat");
  UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
  if (!file) return errno == ENOENT || errno == ESRCH ? NAME_NOT_FOUND : UNKNOWN_ERROR;
  char text[1024];
  ssize_t got;
  do {
    got = ::read(file.get(), text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return got == 0 || errno == ESRCH ? NAME_NOT_FOUND : UNKNOWN_ERROR;
  text[got] = '\0';
  // The command name may hold spaces and parentheses: the fields start after
  // the last ')'. Start time is field 22, the 20th after it.
  const char* field = std::strrchr(text, ')');
  if (field == nullptr) return UNKNOWN_ERROR;
  for (int skipped = 0; skipped < 20; ++skipped) {
    field = std::strchr(field + 1, ' ');
    if (field == nullptr) return UNKNOWN_ERROR;
  }
  uint64_t value = 0;
  const char* end = text + got;
  if (std::from_chars(field + 1, end, value).ec != std::errc()) return UNKNOWN_ERROR;
  *startTime = value;
  return OK;
}

status_t selfIdentity(ProcessIdentity* identity) {
  ProcessIdentity self;
  self.uid = ::geteuid();  // what SO_PEERCRED reports to a peer
  self.pid = ::getpid();
  if (status_t status = processStartTime(self.pid, &self.startTime); status != OK) return status;
  *identity = self;
  return OK;
}

}  // namespace vornix
