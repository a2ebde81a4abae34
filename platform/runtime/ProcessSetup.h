#pragma once

#include <signal.h>

namespace vornix {

// What a process that serves others changes about itself, once, before its
// runtime opens anything: it raises the soft limit on open descriptors to
// the hard limit, ignores SIGPIPE (a client that goes away must not end the
// host), makes the allocator give every block of 64 KiB or more pages of its
// own (so that what clients made the host hold goes back to the system when
// they leave), and blocks SIGTERM and SIGINT in the calling thread, which
// the runtime's loop then takes as its stop request. Threads started later
// inherit the blocked signals.
void prepareServingProcess();

// SIGTERM and SIGINT: what asks a serving process to stop.
sigset_t stopSignals();
// Blocks them in the calling thread, so that they wait for a
// loop's signal descriptor instead of ending the process.
void blockStopSignals();

}  // namespace vornix
