/*
 * Reads every parcel reference as an inert holder that flattens back to the same FlatBinder and
 * refuses every transaction.
 */
#include "HeldReference.h"

namespace vornix {

status_t HeldReference::sendTransaction(uint32_t, const Parcel&, Parcel*, uint32_t) {
  return INVALID_OPERATION;
}

status_t HeldReference::flatten(FlatBinder* flat) {
  *flat = flat_;
  return OK;
}

status_t HeldReferences::resolve(const FlatBinder& flat, sp<IBinder>* binder) {
  *binder = sp<HeldReference>::make(flat);
  return OK;
}

}  // namespace vornix
