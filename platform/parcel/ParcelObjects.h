#pragma once

#include <cstdint>
#include <string>

#include "ObjectId.h"
#include "ProcessIdentity.h"
#include "vornix/Parcel.h"
#include "vornix/RefBase.h"
#include "vornix/Status.h"
#include "vornix/String16.h"

namespace vornix {

// A binder reference as it is stored inside a parcel's data: enough for any
// process to reach the object, and to know that it reached the process that
// serves it. The encoding is described in docs/WIRE.md.
struct FlatBinder {
  enum class Kind : uint32_t { kNull = 0, kReference = 1 };
  Kind kind = Kind::kNull;
  // The object's unguessable identity within its process; never zero in a
  // reference.
  ObjectId identity;
  // The process that serves the object (always known in a reference); a
  // client checks it against the peer of a new connection before it sends.
  ProcessIdentity process;
  // The socket address of the process that hosts the object: a filesystem
  // path, or an abstract name written with a leading '@'. At most
  // kMaxEndpointSize bytes, no zero byte.
  std::string endpoint;
  // The object's interface descriptor, fixed when the object was made.
  String16 descriptor;

  friend bool operator==(const FlatBinder&, const FlatBinder&) = default;
};

inline constexpr size_t kMaxEndpointSize = 107;
// Interface descriptors are names; this bounds what a reference may carry.
inline constexpr size_t kMaxDescriptorUnits = 1024;
// The encoded size of the smallest object (a null one): frames and parcels
// use it to refuse object counts that their data cannot hold.
inline constexpr size_t kMinObjectSize = 16;

class BinderResolver;

// Writes and reads flat binder objects, keeping the parcel's object offsets,
// and attaches the resolver of the IPC context that received a parcel.
class ParcelObjects {
 public:
  // Appends `flat` and records its offset. BAD_VALUE for an invalid endpoint.
  static status_t write(Parcel* parcel, const FlatBinder& flat);
  // Reads the object at the read position; `index`, when given, receives its
  // index among the parcel's objects. BAD_TYPE when no object starts there;
  // the position is then unchanged.
  static status_t read(const Parcel& parcel, FlatBinder* flat, size_t* index = nullptr);
  // References read from `parcel` from now on resolve through `resolver`.
  static void setResolver(Parcel& parcel, sp<BinderResolver> resolver);
  // Decodes the object that starts at `offset` without moving the read
  // position; `size` receives its encoded size. BAD_VALUE when the bytes there
  // are no well-formed object.
  static status_t decodeAt(const Parcel& parcel, size_t offset, FlatBinder* flat, size_t* size);
};

}  // namespace vornix
