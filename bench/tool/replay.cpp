// The floor of `vornix call`: the same exchanges with the same daemons, made
// by a program that does nothing else. run.sh records what one `vornix call`
// sent and received (strace) and hands it over as steps, one an argument,
// each on a connection known by the descriptor number it had in the tool:
//
//   c:FD:HEX        connect to the socket spelt by these bytes (a path, or @
//                   and a name for an abstract one)
//   s:FD:HEX        send these bytes
//   r:FD:COUNT      receive exactly COUNT bytes
//   d:FD:COUNT:NEW  receive exactly COUNT bytes and the descriptor that
//                   comes with them, a connection known as NEW from then on
//
// The last reply goes to standard output. Built like the empty program,
// with the C library alone: its start-up is the empty program's, and
// everything else it does is the exchanges. Exits 1 when a step fails.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char buffer[64 * 1024];

// The connections, by the descriptor number they had in the tool.
constexpr int kConnections = 64;
int connections[kConnections];

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes HEX into `buffer`; -1 when it is not an even run of hex digits.
ssize_t fromHex(const char* hex) {
  size_t size = 0;
  for (; hex[0] != '\0' && hex[1] != '\0' && size < sizeof buffer; hex += 2) {
    const int high = hexDigit(hex[0]), low = hexDigit(hex[1]);
    if (high < 0 || low < 0) return -1;
    buffer[size++] = static_cast<char>(high * 16 + low);
  }
  return hex[0] == '\0' ? static_cast<ssize_t>(size) : -1;
}

int connectTo(const char* hex) {
  const ssize_t length = fromHex(hex);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (length <= 0 || static_cast<size_t>(length) >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, buffer, static_cast<size_t>(length));
  const bool abstract = buffer[0] == '@';
  if (abstract) address.sun_path[0] = '\0';
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                           static_cast<size_t>(length) + (abstract ? 0 : 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) return -1;
  return fd;
}

bool sendHex(int fd, const char* hex) {
  const ssize_t size = fromHex(hex);
  if (size < 0) return false;
  for (ssize_t sent = 0; sent < size;) {
    const ssize_t n = ::send(fd, buffer + sent, static_cast<size_t>(size - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

// Receives `count` bytes into the buffer from `offset` on.
bool receive(int fd, size_t count, size_t offset = 0) {
  if (offset + count > sizeof buffer) return false;
  for (size_t have = 0; have < count;) {
    const ssize_t n = ::recv(fd, buffer + offset + have, count - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

// Receives `count` bytes, the first of them with one descriptor: -1 when
// none came.
int receiveDescriptor(int fd, size_t count) {
  if (count == 0 || count > sizeof buffer) return -1;
  iovec piece{buffer, count};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr message{};
  message.msg_iov = &piece;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  const cmsghdr* header = n > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
  int passed = -1;
  std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
  const size_t have = static_cast<size_t>(n);
  if (have < count && !receive(fd, count - have, have)) return -1;
  return passed;
}

// Runs one step; `received` is the size of the last reply.
bool run(const char* step, size_t* received) {
  char* rest = nullptr;
  if (step[0] == '\0' || step[1] != ':') return false;
  const long number = std::strtol(step + 2, &rest, 10);
  if (rest == step + 2 || number < 0 || number >= kConnections) return false;
  int& fd = connections[number];
  const char* value = *rest == ':' ? rest + 1 : nullptr;
  switch (step[0]) {
    case 'c': return value && (fd = connectTo(value)) >= 0;
    case 's': return value && sendHex(fd, value);
    case 'r':
      *received = value ? std::strtoul(value, nullptr, 10) : 0;
      return value && receive(fd, *received);
    case 'd': {
      if (!value) return false;
      char* end = nullptr;
      *received = std::strtoul(value, &end, 10);
      const long passed = *end == ':' ? std::strtol(end + 1, nullptr, 10) : -1;
      if (passed < 0 || passed >= kConnections) return false;
      return (connections[passed] = receiveDescriptor(fd, *received)) >= 0;
    }
    default: return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int& fd : connections) fd = -1;
  size_t received = 0;
  for (int i = 1; i < argc; ++i) {
    if (!run(argv[i], &received)) {
      std::fprintf(stderr, "vornix-bench-replay: step %d (%.24s) failed\n", i, argv[i]);
      return 1;
    }
  }
  return ::write(STDOUT_FILENO, buffer, received) == static_cast<ssize_t>(received) ? 0 : 1;
}
