#include "UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vornix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // close() is not retried on EINTR: the fd is gone either way
  fd_ = fd;
}

int duplicateAboveStandard(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

UniqueFd aboveStandard(int fd) {
  if (fd < 0 || fd > 2) return UniqueFd(fd);
  const int moved = duplicateAboveStandard(fd);
  const int error = errno;
  ::close(fd);
  errno = error;
  return UniqueFd(moved);
}

}  // namespace vornix
