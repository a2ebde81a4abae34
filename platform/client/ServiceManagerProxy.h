#pragma once

#include "vornix/IServiceManager.h"
#include "vornix/RefBase.h"

namespace vornix {

class IpcContext;

// The service manager of `context`, reached through the context's
// connections; null when none can be reached. Returns at once: it never
// waits for a service manager that is absent, stale or not accepting.
// defaultServiceManager() is this for the default context.
sp<IServiceManager> connectServiceManager(const sp<IpcContext>& context);

}  // namespace vornix
