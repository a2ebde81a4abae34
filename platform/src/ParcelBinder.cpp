// The binder operations of Parcel: they turn references into flat objects
// and back, which needs this process's object table and connection pool.
#include "ObjectTable.h"
#include "ParcelObjects.h"
#include "RemoteBinder.h"
#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"

namespace vornix {

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
  FlatBinder flat;
  if (binder) {
    flat.kind = FlatBinder::Kind::kReference;
    if (LocalBinder* local = binder->localBinder()) {
      ObjectTable& table = ObjectTable::instance();
      flat.endpoint = table.endpoint();
      if (flat.endpoint.empty()) return INVALID_OPERATION;  // nobody could call it back
      flat.object = table.publish(sp<LocalBinder>(local));
    } else if (auto* remote = dynamic_cast<RemoteBinder*>(binder.get())) {
      flat.endpoint = remote->endpoint();
      flat.object = remote->object();
    } else {
      return BAD_TYPE;
    }
  }
  return ParcelObjects::write(this, flat);
}

status_t Parcel::readStrongBinder(sp<IBinder>* binder) const {
  FlatBinder flat;
  if (status_t status = ParcelObjects::read(*this, &flat); status != OK) return status;
  if (flat.kind == FlatBinder::Kind::kNull) {
    *binder = nullptr;
    return OK;
  }
  ObjectTable& table = ObjectTable::instance();
  if (flat.endpoint == table.endpoint()) {
    // One of our own objects: call it directly, never through a socket to ourselves.
    sp<LocalBinder> local = table.find(flat.object);
    if (local) {
      *binder = local;
      return OK;
    }
  }
  *binder = sp<RemoteBinder>::make(std::move(flat.endpoint), flat.object);
  return OK;
}

}  // namespace vornix
