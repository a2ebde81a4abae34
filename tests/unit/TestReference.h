// References for unit tests: a valid one from a seed, so that tables can
// tell theirs apart, and an object identity from its first byte.
#pragma once

#include <cstdint>
#include <string>

#include "ParcelObjects.h"

namespace vornix {

inline ObjectId testIdentity(uint8_t first) {
  ObjectId id;
  id.bytes[0] = first;
  return id;
}

// A peer whose every byte is `seed`.
inline Peer testPeer(uint8_t seed) {
  Peer peer;
  peer.id.fill(seed);
  return peer;
}

inline FlatBinder testReference(uint8_t seed, std::u16string descriptor = u"x.ITest",
                                uint8_t peer = 0x77) {
  FlatBinder flat;
  flat.kind = FlatBinder::Kind::kReference;
  flat.identity.bytes.fill(seed);
  flat.peer = testPeer(peer);
  flat.descriptor = String16(std::move(descriptor));
  return flat;
}

}  // namespace vornix
