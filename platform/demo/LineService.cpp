#include "LineService.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vornix::demo {
namespace {

// One write of `line`, whole or not at all, without blocking the thread for
// longer than the wait: a socket is sent to without waiting, anything else
// is written once it can take a pipe's atomic write.
status_t writeWhole(int fd, const std::string& line) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return BAD_VALUE;
  if (!S_ISREG(info.st_mode)) {
    pollfd ready{fd, POLLOUT, 0};
    const int waited = ::poll(&ready, 1, static_cast<int>(LineService::kWriteWait.count()));
    if (waited == 0) return TIMED_OUT;
    if (waited < 0 || (ready.revents & POLLOUT) == 0) return DEAD_OBJECT;
  }
  ssize_t written;
  do {
    written = S_ISSOCK(info.st_mode)
                  ? ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                  : ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TIMED_OUT;
  if (written < 0) return errno == EBADF || errno == EINVAL ? BAD_VALUE : DEAD_OBJECT;
  return static_cast<size_t>(written) == line.size() ? OK : DEAD_OBJECT;
}

}  // namespace

status_t LineService::writeLine(int target, const std::string& text, const Caller&) {
  const std::string line = text + '\n';
  if (line.size() > kMaxLineBytes) return BAD_VALUE;
  return writeWhole(target, line);
}

}  // namespace vornix::demo
