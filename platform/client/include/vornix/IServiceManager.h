#pragma once

#include <chrono>

#include "vornix/IBinder.h"
#include "vornix/RefBase.h"
#include "vornix/ServiceManagerPath.h"
#include "vornix/Status.h"
#include "vornix/String16.h"
#include "vornix/Vector.h"

namespace vornix {

// The registry of named services, as a client sees it. Every operation is one
// or more synchronous transactions with the service manager process, and
// each ends by the call timeout (vornix/CallTimeout.h).
//
// The lookup and the listing come in two forms. The status forms tell a
// registry that has no such name, or no names, from a service manager that
// failed: OK means the manager answered, and any other status that it could
// not be reached, refused, broke its protocol, answered an error or took
// longer than the timeout. The plain forms give null and an empty list for
// both, for callers that need not tell them apart.
class IServiceManager : public RefBase {
 public:
  // The descriptor the service manager reports about itself.
  static const String16& descriptor();

  // OK with the binder registered under `name`, or OK with null when there
  // is none; on failure `service` is null. Never waits for a service to
  // appear.
  virtual status_t lookupService(const String16& name, sp<IBinder>* service) = 0;
  // OK with the names of all registered services, sorted by their UTF-8
  // bytes, possibly none; on failure `names` is empty. A listing that does not
  // advance from page to page is FAILED_TRANSACTION, one that passes the
  // manager's own limit on names TOO_LARGE.
  virtual status_t enumerateServices(Vector<String16>* names) = 0;

  // OK with the binder registered under `name` as soon as it is registered,
  // or OK with null once `timeout` has passed without it (at most an hour a
  // call); the service manager tells the waiting client when the name
  // arrives, nothing polls. The call's deadline is `timeout` plus the call
  // timeout.
  virtual status_t waitForService(const String16& name, std::chrono::milliseconds timeout,
                                  sp<IBinder>* service) = 0;

  // The binder registered under `name`, or null when there is none or the
  // lookup failed.
  sp<IBinder> lookupService(const String16& name);
  // The binder once registered, or null after `timeout` or when waiting failed.
  sp<IBinder> waitForService(const String16& name, std::chrono::milliseconds timeout);
  // The names of all registered services; none when the listing failed.
  Vector<String16> enumerateServices();

  // Registers `service` under `name`. The registration lasts while the
  // connection of this process to the service manager stays open.
  // PERMISSION_DENIED when the caller's uid may not register or the name is
  // held by another uid; BAD_VALUE for an invalid name or a null service.
  virtual status_t addService(const String16& name, const sp<IBinder>& service) = 0;
  // Drops the registration of `name`; only its owner's uid may.
  virtual status_t removeService(const String16& name) = 0;

 protected:
  ~IServiceManager() override = default;
};

// The service manager of this process's platform, or null when none can be
// reached. Its socket is the path in VORNIX_SERVICE_MANAGER, or the path the
// platform was built with. Returns at once: it never waits for a service
// manager that is absent, stale or not accepting.
sp<IServiceManager> defaultServiceManager();

}  // namespace vornix
