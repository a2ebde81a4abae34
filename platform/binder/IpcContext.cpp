#include "IpcContext.h"

#include "NeverDestroyed.h"
#include "RemoteBinder.h"

namespace vornix {

IpcContext::IpcContext() : objects_(this) {}

IpcContext::~IpcContext() = default;

const sp<IpcContext>& IpcContext::defaultContext() {
  // Never destroyed: the context must outlive every static destructor that
  // may still drop a reference through it.
  static NeverDestroyed<sp<IpcContext>> context(sp<IpcContext>::make());
  return context.value;
}

status_t IpcContext::exportObject(LocalBinder* object, FlatBinder* flat) {
  std::string endpoint = objects_.endpoint();
  if (endpoint.empty()) return INVALID_OPERATION;
  flat->kind = FlatBinder::Kind::kReference;
  flat->object = objects_.publish(sp<LocalBinder>(object));
  flat->endpoint = std::move(endpoint);
  return OK;
}

status_t IpcContext::resolve(const FlatBinder& flat, sp<IBinder>* binder) {
  if (flat.endpoint == objects_.endpoint()) {
    // One of our own objects: call it directly, never through a socket to ourselves.
    if (sp<LocalBinder> local = objects_.find(flat.object)) {
      *binder = local;
      return OK;
    }
  }
  *binder = sp<RemoteBinder>::make(sp<IpcContext>(this), flat.endpoint, flat.object);
  return OK;
}

}  // namespace vornix
