#include "ProcessIdentity.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace vornix {

status_t processStartTime(pid_t pid, uint64_t* startTime) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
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
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(field + 1, &end, 10);
  if (errno != 0 || end == field + 1) return UNKNOWN_ERROR;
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
