#pragma once

#include "BinderResolver.h"
#include "ParcelObjects.h"
#include "vornix/IBinder.h"

namespace vornix {

// A reference the service manager holds only to hand it on: it flattens to
// the very FlatBinder it was read as and cannot be called
// (INVALID_OPERATION), so that reading, keeping and answering with
// references never connects the manager to the processes they name.
// Immutable; thread-safe.
class HeldReference : public IBinder {
 public:
  explicit HeldReference(FlatBinder flat) : flat_(std::move(flat)) {}

  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags) override;
  status_t flatten(FlatBinder* flat) override;

 private:
  const FlatBinder flat_;
};

// Reads every reference of a parcel as a HeldReference. Stateless;
// thread-safe.
class HeldReferences : public BinderResolver {
 public:
  status_t resolve(const FlatBinder& flat, sp<IBinder>* binder) override;
};

}  // namespace vornix
