/*
 * Wraps Unix stream sockets for the wire layer: endpoints named by a path, or by an abstract name
 * after a leading '@', are connected, listened on or paired, and bytes travel with file
 * descriptors passed as SCM_RIGHTS control data. Errors become status codes through fromErrno, and
 * a socket timeout set by setSocketTimeout surfaces as EAGAIN and so as TIMED_OUT. receiveSome may
 * first try non-blocking reads under an EarlyAsking policy before one blocking read.
 */
#include "Socket.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "vornix/Parcel.h"

namespace vornix {
namespace {

// What one message of a Unix socket can pass, the kernel's own limit, which
// is why a parcel carries no more.
constexpr size_t kMaxDescriptorsAtOnce = Parcel::kMaxFileDescriptors;

// Rejects empty names, names with an embedded NUL, and names too long for sun_path with room for a
// terminator. For "@svc" the path holds a zero then "svc" and the length is the field offset plus
// 4; for "/run/x" it is the offset plus 7, the terminator included.
bool toAddress(const std::string& endpoint, sockaddr_un* address, socklen_t* length) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  if (endpoint.empty() || endpoint.size() >= sizeof(address->sun_path)) return false;
  if (endpoint.find('\0') != std::string::npos) return false;
  std::memcpy(address->sun_path, endpoint.data(), endpoint.size());
  // An abstract name is the bytes after a leading zero, without a terminator.
  if (endpoint[0] == '@') address->sun_path[0] = '\0';
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + endpoint.size() +
                                   (endpoint[0] == '@' ? 0 : 1));
  return true;
}

// Any errno not listed becomes UNKNOWN_ERROR; ECONNREFUSED, ECONNRESET and EPIPE all mean the peer
// is gone.
status_t fromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return NAME_NOT_FOUND;
    case ECONNREFUSED:
    case ECONNRESET:
    case EPIPE: return DEAD_OBJECT;
    case EACCES:
    case EPERM: return PERMISSION_DENIED;
    case ENOMEM:
    case ENOBUFS: return NO_MEMORY;
    default: return UNKNOWN_ERROR;
  }
}

void sleepMs(int ms) {
  timespec delay{0, static_cast<long>(ms) * 1000000L};
  // nanosleep writes the time left back into `delay`, so an interrupted sleep resumes for the
  // remainder only.
  while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {}
}

}  // namespace

status_t connectEndpoint(const std::string& endpoint, UniqueFd* socket, Deadline deadline) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!toAddress(endpoint, &address, &length)) return BAD_VALUE;
  // Non-blocking so that a full backlog answers EAGAIN instead of blocking.
  UniqueFd fd = aboveStandard(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fromErrno(errno);
  const Deadline backlog = Deadline::after(kBacklogWait);
  const Deadline giveUp = backlog.at() < deadline.at() ? backlog : deadline;
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fromErrno(errno);
    // Retried every 5 ms while the listener's backlog is full, until kBacklogWait or the caller's
    // deadline, whichever comes first.
    if (giveUp.expired()) return TIMED_OUT;
    sleepMs(5);
  }
  // Blocking again once connected, so that later reads and writes wait under the socket timeouts
  // instead of failing at once with EAGAIN.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) return fromErrno(errno);
  *socket = std::move(fd);
  return OK;
}

namespace {

// Binds `fd` at `path` with mode 0666, leaving the process's umask alone
// (another thread may be creating files meanwhile): the socket is made in a
// folder of its own, mode 0700, beside `path`, given its mode there where
// nobody else can put a link in its way, and moved into place unless
// something took `path` meanwhile.
status_t bindPath(int fd, const std::string& path) {
  // For "/run/svc" the folder is "/run/.vornix-XXXXXX", its suffix filled in by mkdtemp, which
  // makes it with mode 0700; a path without a slash uses the current folder.
  const size_t slash = path.rfind('/');
  std::string folder =
      (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.vornix-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) return fromErrno(errno);
  const std::string made = folder + "/s";
  sockaddr_un address;
  socklen_t length = 0;
  status_t status = toAddress(made, &address, &length) ? OK : BAD_VALUE;
  if (status == OK && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    status = fromErrno(errno);
  }
  // Each step runs only if those before it succeeded; the chmod happens inside the private folder,
  // before the socket appears at `path`.
  if (status == OK && ::chmod(made.c_str(), 0666) != 0) status = fromErrno(errno);
  // RENAME_NOREPLACE fails with EEXIST rather than replacing whatever took `path` meanwhile.
  if (status == OK &&
      ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    status = errno == EEXIST ? ALREADY_EXISTS : fromErrno(errno);
  }
  ::unlink(made.c_str());
  ::rmdir(folder.c_str());
  // The temporary name and folder have been removed by now whatever the outcome.
  return status;
}

}  // namespace

status_t listenEndpoint(const std::string& endpoint, UniqueFd* socket) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!toAddress(endpoint, &address, &length)) return BAD_VALUE;
  UniqueFd fd = aboveStandard(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fromErrno(errno);
  const bool isPath = endpoint[0] != '@';
  if (isPath) {
    struct stat info;
    // An existing socket file is probed: a connection, or a timeout on a full backlog, means a
    // listener is still there; any other failure marks it stale. Symlinks and other files are
    // never removed.
    if (::lstat(endpoint.c_str(), &info) == 0) {
      if (S_ISLNK(info.st_mode)) return BAD_TYPE;
      if (!S_ISSOCK(info.st_mode)) return ALREADY_EXISTS;
      UniqueFd probe;
      status_t probed = connectEndpoint(endpoint, &probe);
      if (probed == OK || probed == TIMED_OUT) return ALREADY_EXISTS;
      ::unlink(endpoint.c_str());  // stale: its owner has died
    }
  }
  // Abstract names have no file, so they bind directly and a taken name shows as EADDRINUSE.
  if (!isPath) {
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
      return errno == EADDRINUSE ? ALREADY_EXISTS : fromErrno(errno);
    }
  } else if (status_t status = bindPath(fd.get(), endpoint); status != OK) {
    return status;
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return fromErrno(errno);
  *socket = std::move(fd);
  return OK;
}

status_t socketPair(UniqueFd* first, UniqueFd* second) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return fromErrno(errno);
  UniqueFd one = aboveStandard(ends[0]);
  UniqueFd other = aboveStandard(ends[1]);
  // A failed aboveStandard on either end gives NO_MEMORY.
  if (!one || !other) return NO_MEMORY;
  *first = std::move(one);
  *second = std::move(other);
  return OK;
}

status_t setSocketTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval value{};
  // 1500 ms becomes 1 s and 500000 µs; zero sets no timeout, so waits block without limit. Sends
  // and receives get the same value.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
    return fromErrno(errno);
  }
  return OK;
}

status_t peerCredentials(int fd, uid_t* uid, pid_t* pid) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  // SO_PEERCRED reports the peer's credentials as of when it connected or the pair was made.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return fromErrno(errno);
  }
  *uid = credentials.uid;
  *pid = credentials.pid;
  return OK;
}

ssize_t sendWithDescriptors(int fd, const uint8_t* bytes, size_t size, const int* fds, size_t count,
                            int flags) {
  iovec piece{const_cast<uint8_t*>(bytes), size};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsAtOnce)];
  // More descriptors than one message can carry are refused with EINVAL before anything is sent.
  if (count > kMaxDescriptorsAtOnce) {
    errno = EINVAL;
    return -1;
  }
  if (count != 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    // The kernel reads the padding after the descriptors too.
    std::memset(control, 0, message.msg_controllen);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
  }
  ssize_t sent;
  do {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    sent = ::sendmsg(fd, &message, flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

ssize_t receiveWithDescriptors(int fd, uint8_t* bytes, size_t size, int flags,
                               std::vector<UniqueFd>* received) {
  const size_t before = received != nullptr ? received->size() : 0;
  iovec piece{bytes, size};
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsAtOnce)];
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = ::recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return got;
  // MSG_CTRUNC means the control buffer could not hold every descriptor sent, so some were lost.
  bool lost = (message.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len counts the header too; subtracting CMSG_LEN(0) leaves the descriptor bytes, so with
    // 4-byte ints 12 bytes give a count of 3.
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof passed);
      UniqueFd kept = aboveStandard(passed);
      if (!kept) {
        lost = true;
      } else if (received != nullptr) {
        received->push_back(std::move(kept));
      }
    }
  }
  if (lost) {
    // Nothing of a message that came incomplete is kept.
    if (received != nullptr) received->resize(before);
    errno = EPROTO;
    return -1;
  }
  return got;
}

status_t sendAll(int fd, const uint8_t* bytes, size_t size, size_t* sent,
                 const std::vector<int>& fds) {
  size_t total = 0;
  if (sent) *sent = 0;
  size_t passing = fds.size();
  while (size > 0) {
    const ssize_t written =
        sendWithDescriptors(fd, bytes, size, passing ? fds.data() : nullptr, passing, 0);
    // EAGAIN here is the send timeout running out; `sent` then tells the caller how many bytes had
    // gone, zero meaning none reached the peer.
    if (written < 0) return errno == EAGAIN ? TIMED_OUT : DEAD_OBJECT;
    passing = 0;  // they went with the first byte
    bytes += written;
    size -= static_cast<size_t>(written);
    total += static_cast<size_t>(written);
    if (sent) *sent = total;
  }
  return OK;
}

status_t receiveAll(int fd, uint8_t* bytes, size_t size, std::vector<UniqueFd>* received) {
  while (size > 0) {
    const ssize_t got = receiveWithDescriptors(fd, bytes, size, 0, received);
    // A read of 0 bytes is the peer's orderly close.
    if (got == 0) return DEAD_OBJECT;
    if (got < 0) return errno == EAGAIN ? TIMED_OUT : DEAD_OBJECT;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return OK;
}

status_t receiveSome(int fd, uint8_t* bytes, size_t size, size_t* got,
                     std::vector<UniqueFd>* received, EarlyAsking* asking, bool all) {
  ssize_t count = -1;
  // A try ends the asking when it got bytes or failed with anything but "would block", so a real
  // error is reported below rather than retried.
  const auto tried = [&] {
    count = receiveWithDescriptors(fd, bytes, size, MSG_DONTWAIT, received);
    return count >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  };
  // Without a policy, or when no try succeeded in its window, one blocking read follows; with
  // `all`, MSG_WAITALL waits for the full `size` unless the timeout, a signal or the peer ends it
  // sooner.
  if (asking == nullptr || !asking->ask(tried)) {
    count = receiveWithDescriptors(fd, bytes, size, all ? MSG_WAITALL : 0, received);
  }
  if (count == 0) return DEAD_OBJECT;
  // After a blocking read, EAGAIN or EWOULDBLOCK means the socket's receive timeout ran out.
  if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? TIMED_OUT : DEAD_OBJECT;
  *got = static_cast<size_t>(count);
  return OK;
}

// An idle connection should have nothing to read, so any readiness (data, hangup or error), and a
// failed poll too, counts as broken; the zero timeout makes this a check, never a wait.
bool idleConnectionBroken(int fd) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

}  // namespace vornix
