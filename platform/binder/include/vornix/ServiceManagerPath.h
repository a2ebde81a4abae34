#pragma once

namespace vornix {

// The socket path of this process's service manager: the path in the
// environment variable VORNIX_SERVICE_MANAGER, else the path the platform
// was built with. Every connection of the process to another goes through
// the manager there.
const char* serviceManagerPath();

}  // namespace vornix
