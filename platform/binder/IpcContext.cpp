#include "IpcContext.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "NeverDestroyed.h"
#include "RemoteBinder.h"
#include "vornix/CallTimeout.h"

extern char* program_invocation_short_name;

namespace vornix {
namespace {

// The call timeout VORNIX_CALL_TIMEOUT asks for, in seconds; the default
// when it is unset, and, with a warning, when it is no positive number.
std::chrono::milliseconds timeoutFromEnvironment() {
  const char* text = std::getenv("VORNIX_CALL_TIMEOUT");
  if (text == nullptr || *text == '\0') return ConnectionPool::kDefaultCallTimeout;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(text, &end);
  // At most a day: a call that is meant to wait longer wants no timeout at all.
  // (No libm here: the tool links none, and a NaN fails the range test.)
  if (errno == 0 && end != text && *end == '\0' && seconds >= 0.001 && seconds <= 86400) {
    return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000 + 0.5));
  }
  std::fprintf(stderr,
               "%s: ignoring VORNIX_CALL_TIMEOUT=%s: not a number of seconds from 0.001 "
               "to 86400; using %lld\n",
               program_invocation_short_name, text,
               static_cast<long long>(ConnectionPool::kDefaultCallTimeout.count() / 1000));
  return ConnectionPool::kDefaultCallTimeout;
}

}  // namespace

IpcContext::IpcContext() : objects_(this) {}

const ProcessIdentity& IpcContext::self() {
  // Unknown when /proc cannot tell; then nothing can be exported.
  std::call_once(selfOnce_, [this] { static_cast<void>(selfIdentity(&self_)); });
  return self_;
}

IpcContext::~IpcContext() = default;

const sp<IpcContext>& IpcContext::defaultContext() {
  // Never destroyed: the context must outlive every static destructor that
  // may still drop a reference through it.
  static NeverDestroyed<sp<IpcContext>> context([] {
    sp<IpcContext> made = sp<IpcContext>::make();
    made->connections().setCallTimeout(timeoutFromEnvironment());
    return made;
  }());
  return context.value;
}

std::chrono::milliseconds callTimeout() {
  return IpcContext::defaultContext()->connections().callTimeout();
}

void setCallTimeout(std::chrono::milliseconds timeout) {
  if (timeout.count() > 0) IpcContext::defaultContext()->connections().setCallTimeout(timeout);
}

status_t IpcContext::exportObject(LocalBinder* object, FlatBinder* flat) {
  std::string endpoint = objects_.endpoint();
  if (endpoint.empty() || !self().known()) return INVALID_OPERATION;
  FlatBinder exported;
  exported.kind = FlatBinder::Kind::kReference;
  if (status_t status = objects_.publish(sp<LocalBinder>(object), &exported.identity);
      status != OK) {
    return status;
  }
  exported.process = self_;
  exported.endpoint = std::move(endpoint);
  exported.descriptor = object->descriptor();
  *flat = std::move(exported);
  return OK;
}

status_t IpcContext::resolve(const FlatBinder& flat, sp<IBinder>* binder) {
  if (flat.endpoint == objects_.endpoint() && flat.process == self()) {
    // One of our own objects: call it directly, never through a socket to ourselves.
    if (sp<LocalBinder> local = objects_.find(flat.identity)) {
      *binder = local;
      return OK;
    }
  }
  *binder = sp<RemoteBinder>::make(sp<IpcContext>(this), flat);
  return OK;
}

}  // namespace vornix
