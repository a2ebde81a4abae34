#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vornix {

// The little-endian, 4-byte aligned layout shared by parcels, their objects
// and frames. Byte-wise, so that neither alignment nor host byte order
// matters.

constexpr size_t padTo4(size_t n) { return (n + 3) & ~size_t{3}; }

inline uint32_t loadLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

inline void storeLe32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

inline void appendLe32(std::vector<uint8_t>* out, uint32_t value) {
  uint8_t bytes[4];
  storeLe32(bytes, value);
  out->insert(out->end(), bytes, bytes + 4);
}

// Two's-complement views of the same 32 bits.
constexpr int32_t toInt32(uint32_t value) { return std::bit_cast<int32_t>(value); }
constexpr uint32_t toUint32(int32_t value) { return std::bit_cast<uint32_t>(value); }

}  // namespace vornix
