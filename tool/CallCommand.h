// CallCommand: "vornix call SERVICE CODE [ARGUMENT...]" sends one
// transaction to SERVICE and prints its reply parcel. The request starts
// with SERVICE's own descriptor as interface token; the arguments follow
// (see CallArguments.h). A request with a bad argument is still sent, as far
// as it got, and the usage text follows; a failed transaction is reported
// after the reply.
#pragma once

#include "Run.h"

namespace vornix::tool {

void runCall(Run& run);

}  // namespace vornix::tool
