#include "vornix/RefBase.h"

namespace vornix {

RefBase::~RefBase() = default;

void RefBase::incStrong() const {
  // A new reference is always made from an existing one, so no ordering is
  // needed to publish anything.
  strong_.fetch_add(1, std::memory_order_relaxed);
}

void RefBase::decStrong() const {
  // acq_rel: every other holder's writes must be visible to whoever deletes.
  if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
  }
}

bool RefBase::tryIncStrong() const {
  int32_t count = strong_.load(std::memory_order_relaxed);
  while (count > 0) {
    if (strong_.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

int32_t RefBase::getStrongCount() const { return strong_.load(std::memory_order_relaxed); }

}  // namespace vornix
