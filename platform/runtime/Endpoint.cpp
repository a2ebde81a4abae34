/*
 * Opens an Endpoint's listening socket in one of two ways: adopting a passed descriptor, which is
 * made non-blocking and close-on-exec and named from getsockname, or listening on a path. For a
 * path, it records the socket file's path and inode. Destruction and move-assignment unlink that
 * file only while the same inode is still there. Moves hand the path over, so one endpoint at most
 * removes the file.
 */
#include "Endpoint.h"

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

#include "Socket.h"

namespace vornix {
namespace {

// The address a listening socket was handed over with, in endpoint form.
std::string boundName(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  // The returned length includes the family field; an unnamed socket's length stops before
  // sun_path, giving an empty name.
  size_t pathLength =
      length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
  if (pathLength == 0) return {};
  // Abstract address: the leading NUL becomes '@' and the rest is copied by length, e.g. "\0svc"
  // of length 4 gives "@svc".
  if (address.sun_path[0] == '\0') {
    // Built by append: GCC 12 at -O3 misreads "@" + std::string as an
    // overlapping copy (-Wrestrict).
    std::string name(1, '@');
    name.append(address.sun_path + 1, pathLength - 1);
    return name;
  }
  return std::string(address.sun_path, strnlen(address.sun_path, pathLength));
}

}  // namespace

Endpoint::~Endpoint() { removeSocketFile(); }

Endpoint::Endpoint(Endpoint&& other) noexcept
    : listener_(std::move(other.listener_)),
      name_(std::move(other.name_)),
      socketPath_(std::exchange(other.socketPath_, {})),
      socketInode_(other.socketInode_) {}

Endpoint& Endpoint::operator=(Endpoint&& other) noexcept {
  if (this != &other) {
    // The file this endpoint created goes before it takes over the other's.
    removeSocketFile();
    listener_ = std::move(other.listener_);
    name_ = std::move(other.name_);
    socketPath_ = std::exchange(other.socketPath_, {});
    socketInode_ = other.socketInode_;
  }
  return *this;
}

status_t Endpoint::open(const std::string& socketPath, int passedFd, Endpoint* endpoint) {
  // Built aside and moved in only on success, so a failure leaves *endpoint as it was.
  Endpoint opened;
  if (passedFd >= 0) {
    opened.listener_.reset(passedFd);
    const int flags = ::fcntl(passedFd, F_GETFL);
    if (flags < 0 || ::fcntl(passedFd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        ::fcntl(passedFd, F_SETFD, FD_CLOEXEC) < 0) {
      return BAD_VALUE;
    }
    opened.name_ = boundName(passedFd);
    if (opened.name_.empty()) return BAD_VALUE;
  } else {
    if (socketPath.empty()) return BAD_VALUE;
    opened.name_ = socketPath;
    if (status_t status = listenEndpoint(opened.name_, &opened.listener_); status != OK) {
      return status;
    }
    struct stat info;
    // Abstract names have no file, and a failed stat leaves socketPath_ empty: nothing is removed
    // later.
    if (opened.name_[0] != '@' && ::stat(opened.name_.c_str(), &info) == 0) {
      opened.socketPath_ = opened.name_;
      opened.socketInode_ = info.st_ino;
    }
  }
  *endpoint = std::move(opened);
  return OK;
}

void Endpoint::removeSocketFile() {
  struct stat info;
  if (!socketPath_.empty() && ::stat(socketPath_.c_str(), &info) == 0 &&
      info.st_ino == socketInode_) {
    ::unlink(socketPath_.c_str());
  }
  socketPath_.clear();
}

}  // namespace vornix
