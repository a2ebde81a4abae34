#pragma once

#include <string>

#include "vornix/IServiceManager.h"
#include "vornix/RefBase.h"

namespace vornix {

class IpcContext;

// The service manager listening at `path`, reached through the connections
// of `context`; null when none can be reached there. Returns at once: it
// never waits for a service manager that is absent, stale or not accepting.
// defaultServiceManager() is this for the default context and
// serviceManagerPath().
sp<IServiceManager> connectServiceManager(const sp<IpcContext>& context, const std::string& path);

}  // namespace vornix
