#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

#include "Connection.h"
#include "EventLoop.h"
#include "IpcContext.h"
#include "Registrations.h"
#include "UniqueFd.h"
#include "vornix/LocalBinder.h"
#include "vornix/String16.h"

namespace vornix {

// A runtime's link to the service manager: everything a process that offers
// objects needs of the manager, kept up whatever happens to it.
//
// The link holds two connections of its own to the manager. Over the
// registrar it registers the runtime's names (a registration lasts while
// its connection stays open), each with the secret that proves the
// process is the peer the reference names. The channel speaks for that peer
// (kAttach) and waits for the connections clients ask the manager for
// (kAccept, answered when there are some); each one it receives goes to the
// runtime's loop, with the client's uid and pid as the manager saw them.
// The loop watches both connections. When either closes, the link drops
// both, and with the back-off of Registrations connects again, speaks for
// the peer again and registers every name again; the peer stays the same,
// so references handed out before stay good.
//
// Used on the runtime's loop thread (start() and addService() may come
// before the loop runs).
class ManagerLink {
 public:
  // Takes a connection a client asked for.
  using Adopt = std::function<void(UniqueFd socket, uid_t uid, pid_t pid)>;

  ManagerLink(sp<IpcContext> context, EventLoop& loop)
      : context_(std::move(context)), loop_(loop) {}
  ~ManagerLink();
  ManagerLink(const ManagerLink&) = delete;
  ManagerLink& operator=(const ManagerLink&) = delete;

  // The process offers objects from now on: the context gets its peer, and
  // the link comes up now when the manager is there, later when it is not.
  // NO_INIT when no secret could be made.
  status_t start();
  // Registers `service` under `name` now, and again after every loss of the
  // manager; the manager's status when it refuses (the name is then not
  // kept), DEAD_OBJECT when there is no manager.
  status_t addService(const String16& name, const sp<LocalBinder>& service);
  // The loop found `fd` ready: true when it is one of the link's, handled.
  bool ready(int fd, const Adopt& adopt);
  // Brings the link up again when that is due; when the next attempt is
  // (none while the link is up).
  std::optional<Registrations::Clock::time_point> idle();

 private:
  // Connects both connections, speaks for the peer, asks for connections
  // and registers every name; on failure nothing of it is kept.
  status_t connect();
  // Everything the manager held for the process is gone with the link.
  void lose();
  void drop();
  status_t registerName(const String16& name, const sp<LocalBinder>& service);
  // Asks the manager for the next connections, without waiting.
  bool requestOffers();
  // Takes what the manager sent on the channel; false when the channel broke.
  bool takeOffers(const Adopt& adopt);

  const sp<IpcContext> context_;
  EventLoop& loop_;
  PeerSecret secret_;
  Registrations registrations_;
  std::unique_ptr<Connection> registrar_;
  // Non-blocking once attached; read as the loop reports it ready.
  UniqueFd channel_;
  std::vector<uint8_t> channelInput_;
  std::vector<UniqueFd> channelFds_;
};

}  // namespace vornix
