#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>

#include "vornix/Status.h"

namespace vornix {

// The identity of an exported object: 128 bits from the kernel's random
// source, unguessable, so that holding a reference is the only way to name
// an object. All zero names a process's context object (the service
// manager's own), the one object every client may call. A value type.
struct ObjectId {
  static constexpr size_t kSize = 16;
  std::array<uint8_t, kSize> bytes{};

  bool isZero() const {
    for (uint8_t byte : bytes) {
      if (byte != 0) return false;
    }
    return true;
  }
  // A fresh identity; NO_INIT when the kernel gives no random bytes.
  static status_t random(ObjectId* id);

  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;
};

}  // namespace vornix
