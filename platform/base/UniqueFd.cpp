#include "UniqueFd.h"

#include <unistd.h>

namespace vornix {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // close() is not retried on EINTR: the fd is gone either way
  fd_ = fd;
}

}  // namespace vornix
