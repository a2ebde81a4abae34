#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "HostConnection.h"
#include "ObjectId.h"
#include "UniqueFd.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"
#include "vornix/Status.h"

namespace vornix {

// One epoll loop that serves a listening socket: it accepts clients (taking
// their uid and pid from the socket), answers their frames through
// HostConnection, and closes them when they go or misbehave. Besides the
// clients it watches a signal descriptor for SIGTERM and SIGINT, a wake-up
// descriptor for requestStop(), and any descriptor its owner asks it to
// watch (the service manager connection of a runtime).
//
// Clients beyond the connection limit are accepted and closed at once; a
// spare descriptor lets the loop do that even when the process is out of
// descriptors. A client the loop cannot watch is closed, never left
// unserved.
//
// Everything but requestStop() runs on the thread that calls run().
class EventLoop {
 public:
  // What the loop asks of its owner, on the loop thread.
  class Owner {
   public:
    virtual status_t dispatch(const ObjectId& target, uint32_t code, uint32_t flags, Parcel& data,
                              Parcel* reply, const Caller& caller) = 0;
    virtual void connectionClosed(uint64_t connection) = 0;
    // A descriptor passed to watch() became readable or hung up.
    virtual void watchedReady(int fd) = 0;
    // Called after every wake-up: the next wake-up's timeout in milliseconds,
    // -1 for none.
    virtual int idle() = 0;

   protected:
    ~Owner() = default;
  };

  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Sets the loop up over `listenFd` (not owned). Blocks SIGTERM and SIGINT
  // in the calling thread so that they arrive through the loop.
  status_t open(int listenFd, size_t maxConnections);
  bool isOpen() const { return static_cast<bool>(epoll_); }
  // Watches `fd` (not owned) for input and hang-up until unwatch().
  status_t watch(int fd);
  void unwatch(int fd);
  // Serves until SIGTERM or SIGINT arrives or requestStop() is called;
  // returns OK then, or UNKNOWN_ERROR when waiting itself fails.
  status_t run(Owner& owner);
  // Async-signal-safe.
  void requestStop();

 private:
  void acceptClients();
  void serve(Owner& owner, int fd, uint32_t events);
  void close(Owner& owner, int fd);
  status_t control(int operation, int fd, uint32_t events);

  UniqueFd epoll_;
  int listener_ = -1;
  UniqueFd signals_;
  UniqueFd wake_;
  // Held back so that accept can still take and refuse a client when the
  // process is out of descriptors.
  UniqueFd spare_;
  size_t maxConnections_ = 0;
  uint64_t nextConnection_ = 1;
  std::unordered_map<int, std::unique_ptr<HostConnection>> clients_;
  // Clients whose events could not be changed: closed at the end of the
  // round, once nothing refers to them any more.
  std::vector<int> unwatchable_;
};

}  // namespace vornix
