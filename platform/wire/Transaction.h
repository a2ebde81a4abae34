#pragma once

#include <cstdint>

#include "ObjectId.h"
#include "vornix/IBinder.h"
#include "vornix/Parcel.h"

namespace vornix {

// One call on an object, as it goes down from a binder to the socket on the
// caller's side and up from the socket to the object on the serving side:
// which object, which code, how (the flags) and with what data. A view of
// the call: it holds the data by reference and lives no longer than the
// call it describes.
struct Transaction {
  ObjectId target;
  uint32_t code = 0;
  uint32_t flags = 0;
  const Parcel& data;

  bool oneway() const { return (flags & FLAG_ONEWAY) != 0; }
};

}  // namespace vornix
