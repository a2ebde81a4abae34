#pragma once

#include <cstddef>
#include <cstdint>

#include "vornix/Status.h"

namespace vornix {

// Fills `bytes` from the kernel's random source, for the identities that
// must be unguessable (objects, processes). NO_INIT when the kernel gives
// none. Any thread.
status_t fillRandom(uint8_t* bytes, size_t size);

}  // namespace vornix
