#pragma once

#include <chrono>

namespace vornix {

// How long any call of this process's IPC client may take: connecting,
// looking a service up, listing the services, a transaction. A call past it
// ends with TIMED_OUT and drops its connection, and calls to the same
// process then fail at once for as long again.
//
// 25 seconds unless the environment variable VORNIX_CALL_TIMEOUT gives
// another number of seconds (a decimal fraction is allowed, such as 0.5)
// when the process makes its first call. Long-lived clients may set it
// through the library. Thread-safe.
std::chrono::milliseconds callTimeout();
// `timeout` must be positive; other values are ignored.
void setCallTimeout(std::chrono::milliseconds timeout);

}  // namespace vornix
