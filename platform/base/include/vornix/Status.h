#pragma once

#include <cstdint>

namespace vornix {

// The result of every platform operation that can fail: 0 for success, a
// negative named constant otherwise. Values are stable: they cross process
// boundaries inside reply frames.
using status_t = int32_t;

inline constexpr status_t OK = 0;
inline constexpr status_t UNKNOWN_ERROR = -2147483647 - 1;
inline constexpr status_t NO_MEMORY = -12;
inline constexpr status_t INVALID_OPERATION = -38;
inline constexpr status_t BAD_VALUE = -22;
inline constexpr status_t BAD_TYPE = -2147483647;
inline constexpr status_t NAME_NOT_FOUND = -2;
inline constexpr status_t PERMISSION_DENIED = -1;
inline constexpr status_t NO_INIT = -19;
inline constexpr status_t ALREADY_EXISTS = -17;
inline constexpr status_t DEAD_OBJECT = -32;
inline constexpr status_t FAILED_TRANSACTION = -2147483646;
inline constexpr status_t UNKNOWN_TRANSACTION = -74;
inline constexpr status_t NOT_ENOUGH_DATA = -61;
inline constexpr status_t TOO_LARGE = -7;
inline constexpr status_t TIMED_OUT = -110;
// A process refused a connection because it is at its limit of connections,
// for the caller's uid or in all.
inline constexpr status_t TOO_MANY_CONNECTIONS = -87;

// Names a status for diagnostics, e.g. "DEAD_OBJECT". A value that is not one
// of the constants above is named "UNKNOWN_STATUS(<decimal value>)". The
// returned pointer stays valid until the next call from the same thread.
const char* statusToString(status_t status);

}  // namespace vornix
