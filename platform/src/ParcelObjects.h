#pragma once

#include <cstdint>
#include <string>

#include "vornix/Parcel.h"
#include "vornix/Status.h"

namespace vornix {

// A binder reference as it is stored inside a parcel's data: enough for any
// process to reach the object. The encoding is described in docs/WIRE.md.
struct FlatBinder {
  enum class Kind : uint32_t { kNull = 0, kReference = 1 };
  Kind kind = Kind::kNull;
  // The object's id within its process.
  uint32_t object = 0;
  // The socket address of the process that hosts the object: a filesystem
  // path, or an abstract name written with a leading '@'. At most
  // kMaxEndpointSize bytes, no zero byte.
  std::string endpoint;
};

inline constexpr size_t kMaxEndpointSize = 107;

// Writes and reads flat binder objects, keeping the parcel's object offsets.
class ParcelObjects {
 public:
  // Appends `flat` and records its offset. BAD_VALUE for an invalid endpoint.
  static status_t write(Parcel* parcel, const FlatBinder& flat);
  // Reads the object at the read position. BAD_TYPE when no object starts
  // there; the position is then unchanged.
  static status_t read(const Parcel& parcel, FlatBinder* flat);
  // Decodes the object that starts at `offset` without moving the read
  // position; `size` receives its encoded size. BAD_VALUE when the bytes there
  // are no well-formed object.
  static status_t decodeAt(const Parcel& parcel, size_t offset, FlatBinder* flat, size_t* size);
};

}  // namespace vornix
