#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vornix {

// The SHA-256 digest of `size` bytes: the one-way function that lets a
// process name itself by a value (Peer) that nobody but the holder of the
// secret behind it can claim. Pure; any thread.
std::array<uint8_t, 32> sha256(const uint8_t* bytes, size_t size);

}  // namespace vornix
