#pragma once

#include <cstdint>
#include <vector>

#include "ObjectId.h"
#include "Peer.h"
#include "UniqueFd.h"
#include "vornix/Parcel.h"
#include "vornix/RefBase.h"
#include "vornix/Status.h"
#include "vornix/String16.h"

namespace vornix {

// A binder reference as it is stored inside a parcel's data: the object's
// identity and the process that serves it, which is all a process needs to
// reach it through the service manager. The encoding is described in
// docs/WIRE.md.
struct FlatBinder {
  enum class Kind : uint32_t { kNull = 0, kReference = 1 };
  Kind kind = Kind::kNull;
  // The object's unguessable identity within its process; never zero in a
  // reference.
  ObjectId identity;
  // The process that serves the object; never the manager in a reference
  // (no parcel carries the manager's own object).
  Peer peer;
  // The object's interface descriptor, fixed when the object was made.
  String16 descriptor;

  friend bool operator==(const FlatBinder&, const FlatBinder&) = default;
};

// Interface descriptors are names; this bounds what a reference may carry.
inline constexpr size_t kMaxDescriptorUnits = 1024;
// The encoded size of the smallest object (a null binder or a file
// descriptor): frames and parcels use it to refuse object counts that their
// data cannot hold.
inline constexpr size_t kMinObjectSize = 16;

// One object of a parcel as its bytes say: a binder (null or a reference),
// or a file descriptor, which the bytes name by its place among the
// parcel's descriptors.
struct FlatObject {
  enum class Kind : uint32_t { kNullBinder = 0, kBinder = 1, kFileDescriptor = 2 };
  Kind kind = Kind::kNullBinder;
  FlatBinder binder;             // kNullBinder and kBinder
  uint32_t descriptorIndex = 0;  // kFileDescriptor
};

class BinderResolver;

// Writes and reads the objects of a parcel, keeping its object offsets,
// attaches the resolver of the IPC context that received a parcel, and
// moves a parcel's file descriptors in and out for the connection that
// carries them.
class ParcelObjects {
 public:
  // Appends `flat` and records its offset. BAD_VALUE for an invalid reference.
  static status_t write(Parcel* parcel, const FlatBinder& flat);
  // Reads the binder object at the read position; `index`, when given,
  // receives its index among the parcel's objects. BAD_TYPE when no binder
  // object starts there; the position is then unchanged.
  static status_t read(const Parcel& parcel, FlatBinder* flat, size_t* index = nullptr);
  // References read from `parcel` from now on resolve through `resolver`.
  static void setResolver(const Parcel& parcel, sp<BinderResolver> resolver);
  // Decodes the object that starts at `offset` without moving the read
  // position; `size` receives its encoded size. BAD_VALUE when the bytes there
  // are no well-formed object.
  static status_t decodeAt(const Parcel& parcel, size_t offset, FlatObject* object, size_t* size);

  // How many file descriptors the parcel's objects name.
  static size_t descriptorObjects(const Parcel& parcel) { return parcel.descriptorObjects_; }
  // Gives a parcel that was received as bytes the descriptors that came
  // with it, in order. BAD_VALUE, with every one of them closed, unless
  // there is exactly one for each descriptor object and the parcel holds
  // none yet.
  static status_t adoptDescriptors(Parcel& parcel, std::vector<UniqueFd> descriptors);
  // Takes the parcel's descriptors out, for a connection that sends them
  // after the parcel is gone; the parcel keeps its bytes.
  static std::vector<UniqueFd> releaseDescriptors(Parcel& parcel);
};

}  // namespace vornix
