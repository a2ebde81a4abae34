#pragma once

#include "ParcelObjects.h"
#include "vornix/IBinder.h"
#include "vornix/RefBase.h"
#include "vornix/Status.h"

namespace vornix {

// Turns the references in a received parcel into binders. The parcel layer
// only stores references; what a reference leads to (an object of this
// process, or a connection to another) is known to the IPC context that
// received the parcel, which implements this and attaches itself to the
// parcel (ParcelObjects::setResolver).
//
// Implementations are thread-safe: a parcel may be read on any thread.
class BinderResolver : public RefBase {
 public:
  // The binder `flat` (a reference, never a null object) stands for.
  virtual status_t resolve(const FlatBinder& flat, sp<IBinder>* binder) = 0;

 protected:
  ~BinderResolver() override = default;
};

}  // namespace vornix
