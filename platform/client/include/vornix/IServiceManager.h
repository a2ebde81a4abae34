#pragma once

#include "vornix/IBinder.h"
#include "vornix/RefBase.h"
#include "vornix/Status.h"
#include "vornix/String16.h"
#include "vornix/Vector.h"

namespace vornix {

// The registry of named services, as a client sees it. Every operation is one
// or more synchronous transactions with the service manager process.
class IServiceManager : public RefBase {
 public:
  // The descriptor the service manager reports about itself.
  static const String16& descriptor();

  // The binder registered under `name`, or null when there is none (or the
  // service manager cannot be reached). Never waits for a service to appear.
  virtual sp<IBinder> lookupService(const String16& name) = 0;
  // The names of all registered services, sorted by their UTF-8 bytes;
  // possibly none.
  virtual Vector<String16> enumerateServices() = 0;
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

// The socket path defaultServiceManager() uses.
const char* serviceManagerPath();

}  // namespace vornix
