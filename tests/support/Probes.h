// What /proc tells about a process, for the tests that watch a daemon's
// memory, descriptors and credentials, and for the load tool's report. Each
// returns -1 when the process or the figure cannot be read. Thread-safe.
#pragma once

#include <sys/types.h>

namespace vornix::test {

// A build with AddressSanitizer: its allocator keeps freed memory in
// quarantine (so resident memory is no measure of leaks) and valgrind cannot
// run its binaries.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

long residentKiB(pid_t pid);
long openFds(pid_t pid);
// The descriptor count once it has stayed the same for 100 ms (a daemon
// closes the connections of clients that just went shortly after); -1 when
// it did not settle within 10 s.
long settledFds(pid_t pid);
long softFdLimit(pid_t pid);
long threads(pid_t pid);
uid_t realUid(pid_t pid);  // (uid_t)-1 when unknown

// True once process `pid` blocks SIGTERM, as a service runtime does once its
// loop is up and takes the signal as a request to stop.
bool takesStopRequests(pid_t pid);

// Raises this process's descriptor limit to its hard limit.
void raiseFdLimit();

}  // namespace vornix::test
