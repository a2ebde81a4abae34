// The floor of `vornix call`: the same exchanges with the same daemons, made
// by a program that does nothing else. run.sh records what one `vornix call`
// sent and received (strace) and hands it over as steps, one an argument,
// each on a connection known by the descriptor number it had in the tool:
//
//   c:FD:HEX    connect to the endpoint spelt by these bytes (a path, or @
//               and a name for an abstract one)
//   v:FD        check the peer as the tool does: its uid and pid from the
//               kernel, and the start time of that pid from /proc
//   s:FD:HEX    send these bytes
//   r:FD:COUNT  receive exactly COUNT bytes
//
// The last reply goes to standard output. Built like the empty program,
// with the C library alone: its start-up is the empty program's, and
// everything else it does is the exchanges. Exits 1 when a step fails.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

bool verify(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  // Spelt by hand, as the tool does: printf's code would be pages the
  // tool never maps.
  char path[32] = "/proc/";
  const std::to_chars_result digits =
      std::to_chars(path + 6, path + sizeof path - sizeof "/stat", static_cast<int>(peer.pid));
  std::memcpy(digits.ptr, "/stat", sizeof "/stat");
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const ssize_t got = ::read(file, buffer, 1023);
  ::close(file);
  return got > 0;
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

bool receive(int fd, size_t count) {
  if (count > sizeof buffer) return false;
  for (size_t have = 0; have < count;) {
    const ssize_t n = ::recv(fd, buffer + have, count - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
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
    case 'v': return !value && verify(fd);
    case 's': return value && sendHex(fd, value);
    case 'r':
      *received = value ? std::strtoul(value, nullptr, 10) : 0;
      return value && receive(fd, *received);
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
