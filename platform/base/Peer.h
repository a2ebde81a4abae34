#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vornix/Status.h"

namespace vornix {

// The process that serves a reference, as the reference names it: 128 bits
// that the process derives from a secret only it holds (PeerSecret). The
// service manager connects clients to a peer and takes a registration for
// one only from whoever shows the secret, so no other process can stand in
// for it, not even one that is later given the same pid, and a process keeps
// its name when the manager restarts. All zero names the service manager
// itself, reached through its socket path. A value type.
struct Peer {
  static constexpr size_t kSize = 16;
  std::array<uint8_t, kSize> id{};

  static Peer manager() { return Peer{}; }
  bool isManager() const {
    for (uint8_t byte : id) {
      if (byte != 0) return false;
    }
    return true;
  }
  // The id in lower-case hex, as messages and printed parcels show it.
  std::string hex() const;
  friend auto operator<=>(const Peer&, const Peer&) = default;
};

// What a process proves it is a peer with. Known to the process and, while
// it proves it, to the service manager; never written into a reference. A
// value type.
struct PeerSecret {
  static constexpr size_t kSize = 32;
  std::array<uint8_t, kSize> bytes{};

  // A fresh secret; NO_INIT when the kernel gives no random bytes.
  static status_t random(PeerSecret* secret);
  // The peer this secret proves: the first half of its SHA-256, never the
  // manager's all-zero name.
  Peer peer() const;
  friend bool operator==(const PeerSecret&, const PeerSecret&) = default;
};

}  // namespace vornix
