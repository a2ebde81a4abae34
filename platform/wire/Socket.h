#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include <chrono>

#include "Deadline.h"
#include "EarlyAsking.h"
#include "UniqueFd.h"
#include "vornix/Status.h"

namespace vornix {

// Unix stream sockets: the service manager's, addressed by an endpoint
// string (a filesystem path, or an abstract name written with a leading
// '@'), and the pairs it hands out, which carry file descriptors besides
// bytes. Every descriptor made or received here is close-on-exec and above
// the standard descriptors 0, 1 and 2.

// How long a connect waits at most for a peer whose backlog is full.
inline constexpr std::chrono::milliseconds kBacklogWait{2000};

// Connects to `endpoint` and returns a blocking socket. Never waits for a
// peer that is absent: a missing or stale socket fails at once
// (NAME_NOT_FOUND / DEAD_OBJECT), and a peer whose backlog stays full fails
// with TIMED_OUT after kBacklogWait, or at `deadline` when that comes first.
status_t connectEndpoint(const std::string& endpoint, UniqueFd* socket,
                         Deadline deadline = Deadline::after(kBacklogWait));

// Opens a non-blocking listening socket on `endpoint`. A filesystem socket is
// created with mode 0666 (under a umask set for the moment of its creation,
// never by a chmod that could follow a link), replacing a stale socket file
// left by a process that died; ALREADY_EXISTS when a live process listens
// there, or the path holds something that is not a socket; BAD_TYPE when it
// holds a symbolic link, which is never followed.
status_t listenEndpoint(const std::string& endpoint, UniqueFd* socket);

// A connected pair of blocking sockets, for the two ends of a connection
// the service manager makes.
status_t socketPair(UniqueFd* first, UniqueFd* second);

// Makes every later send and receive on `fd` give up after `timeout`
// (TIMED_OUT from the calls below); 0 waits without bound.
status_t setSocketTimeout(int fd, std::chrono::milliseconds timeout);

// The uid and pid of the process at the other end, from the kernel, as this
// process's user and pid namespaces see them (pid 0 for a process that this
// pid namespace cannot see).
status_t peerCredentials(int fd, uid_t* uid, pid_t* pid);

// One sendmsg of up to `size` bytes, passing the `count` descriptors in
// `fds` (at most 253) with the first byte; never raises SIGPIPE. The count
// of bytes sent, or -1 with errno set (nothing was sent then, descriptors
// included).
ssize_t sendWithDescriptors(int fd, const uint8_t* bytes, size_t size, const int* fds, size_t count,
                            int flags);
// One recvmsg of up to `size` bytes; the descriptors that came with them are
// appended to `received`. The count of bytes, 0 at the end of the stream, or
// -1 with errno set: EPROTO when descriptors were lost because they did not
// fit (a peer that sent more than 253 at once) or could not be kept.
ssize_t receiveWithDescriptors(int fd, uint8_t* bytes, size_t size, int flags,
                               std::vector<UniqueFd>* received);

// Sends every byte, with `fds` passed along with the first, retrying on
// EINTR; DEAD_OBJECT when the peer has gone, TIMED_OUT when a socket timeout
// passed. `sent`, when given, is set to the number of bytes that went out,
// also on failure.
status_t sendAll(int fd, const uint8_t* bytes, size_t size, size_t* sent = nullptr,
                 const std::vector<int>& fds = {});
// Receives exactly `size` bytes; DEAD_OBJECT on end of stream or reset.
// Descriptors that come along are appended to `received` when given, else
// closed.
status_t receiveAll(int fd, uint8_t* bytes, size_t size, std::vector<UniqueFd>* received = nullptr);
// Receives in one read what has arrived, from one byte up to `size`, or
// with `all` what arrives until all `size` bytes are in or the socket's
// timeout passes (so that a peer trickling its bytes wakes the caller once,
// not once a byte); `got` is set to the count, and descriptors that came
// along are appended to `received`. With `asking`, asks without sleeping
// first for as long as it grants, and tells it how that went. TIMED_OUT when
// the socket's timeout passed with nothing; DEAD_OBJECT on end of stream or
// reset, or when descriptors were lost.
status_t receiveSome(int fd, uint8_t* bytes, size_t size, size_t* got,
                     std::vector<UniqueFd>* received, EarlyAsking* asking = nullptr,
                     bool all = false);

// True when an idle connection has become readable: the peer closed it or
// sent something unasked, either way it is of no more use.
bool idleConnectionBroken(int fd);

}  // namespace vornix
