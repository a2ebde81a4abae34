#pragma once

#include <string>
#include <sys/types.h>

#include "UniqueFd.h"
#include "vornix/Status.h"

namespace vornix {

// The socket the service manager listens on, and its name in endpoint form
// (a path, or an abstract name written with a leading '@'). One of:
// - a listening socket handed over by the system (socket activation),
//   adopted as it is and named after its bound address;
// - a filesystem path, created with mode 0666 (a stale socket left by a dead
//   process is replaced), and removed again when the endpoint closes unless
//   another process has put its own socket there since.
//
// Move-only; not thread-safe.
class Endpoint {
 public:
  Endpoint() = default;
  ~Endpoint();
  Endpoint(Endpoint&& other) noexcept;
  Endpoint& operator=(Endpoint&& other) noexcept;
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Adopts `passedFd` when it is not -1, else listens on `socketPath`. The
  // socket is non-blocking and close-on-exec.
  // BAD_VALUE for a passed descriptor that is no bound listening socket;
  // otherwise the statuses of listenEndpoint (Socket.h).
  static status_t open(const std::string& socketPath, int passedFd, Endpoint* endpoint);

  int fd() const { return listener_.get(); }
  const std::string& name() const { return name_; }

 private:
  void removeSocketFile();

  UniqueFd listener_;
  std::string name_;
  // The socket file this endpoint created (empty for none) and its inode, to
  // tell it from one that another process put there later.
  std::string socketPath_;
  ino_t socketInode_ = 0;
};

}  // namespace vornix
