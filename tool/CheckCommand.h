// CheckCommand: "vornix check SERVICE" tells whether SERVICE is registered.
// The answer is printed, not returned: a missing service is not an error.
#pragma once

#include "Run.h"

namespace vornix::tool {

void runCheck(Run& run);

}  // namespace vornix::tool
