#pragma once

#include <cstdint>

#include "vornix/RefBase.h"
#include "vornix/Status.h"

namespace vornix {

class Parcel;
struct FlatBinder;

// Asks any object for its interface descriptor, sent with an empty request.
// The bytes of the code are '_', 'N', 'T', 'F' from the most significant down.
inline constexpr uint32_t DESCRIPTOR_QUERY_CODE = 0x5F4E5446;

// A reference to an object that answers transactions: an object of this
// process (LocalBinder) or of another (a remote reference).
//
// sendTransaction delivers `data` with `code` to the object and waits for its
// answer: the returned status is the object's own result, or DEAD_OBJECT when
// the object or its process has gone, or FAILED_TRANSACTION when the message
// could not be delivered. `reply` is filled with the object's reply parcel
// (left empty on failure to deliver). `flags` must be 0 (BAD_VALUE otherwise).
//
// Remote references may be used from any thread; calls on one endpoint are
// serialised.
class IBinder : public RefBase {
 public:
  virtual status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags) = 0;

  // The form in which a parcel carries a reference to this object
  // (docs/WIRE.md). The platform's local and remote binders provide it; any
  // other object cannot be reached from another process and answers
  // BAD_TYPE.
  virtual status_t flatten(FlatBinder* flat);

 protected:
  ~IBinder() override = default;
};

}  // namespace vornix
