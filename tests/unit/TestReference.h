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

inline FlatBinder testReference(uint8_t seed, std::string endpoint = "@vornix-host-1777",
                                std::u16string descriptor = u"x.ITest") {
  FlatBinder flat;
  flat.kind = FlatBinder::Kind::kReference;
  flat.identity.bytes.fill(seed);
  flat.process = ProcessIdentity{1000, 4321, 99};
  flat.endpoint = std::move(endpoint);
  flat.descriptor = String16(std::move(descriptor));
  return flat;
}

}  // namespace vornix
