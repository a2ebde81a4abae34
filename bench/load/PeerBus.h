// The peer figure: the same number of round trips against a private
// dbus-daemon, each a GetNameOwner call for "org.freedesktop.DBus" answered
// by the bus daemon itself, made with libdbus (built only with
// -DVORNIX_LOAD_PEER=ON or AUTO when libdbus-1 is found).
#pragma once

#include <cstdint>
#include <string>

#include "Load.h"
#include "Processes.h"

namespace vornix::load {

// A bus daemon of our own on a unix socket in `folder`, with a config file
// written there; stopped when this goes.
class PeerBus {
 public:
  explicit PeerBus(std::string folder) : folder_(std::move(folder)) {}
  // False with a reason in `error` when no daemon could be started.
  bool start(std::string* error);
  const std::string& address() const { return address_; }
  pid_t pid() const { return daemon_.pid(); }

 private:
  std::string folder_;
  std::string address_;
  test::Child daemon_;
};

// `calls` round trips from each of `processes` clients.
RunResult runPeerLoad(const std::string& address, int processes, uint64_t calls,
                      std::chrono::seconds bound);

}  // namespace vornix::load
