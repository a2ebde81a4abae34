/*
 * Gives each status constant its own name, and any other value a formatted text in a per-thread
 * buffer.
 */
#include "vornix/Status.h"

#include <cstdio>

namespace vornix {

const char* statusToString(status_t status) {
  // Two constants with one value would be duplicate case labels and fail to compile, so each name
  // here is unambiguous.
  switch (status) {
    case OK: return "OK";
    case UNKNOWN_ERROR: return "UNKNOWN_ERROR";
    case NO_MEMORY: return "NO_MEMORY";
    case INVALID_OPERATION: return "INVALID_OPERATION";
    case BAD_VALUE: return "BAD_VALUE";
    case BAD_TYPE: return "BAD_TYPE";
    case NAME_NOT_FOUND: return "NAME_NOT_FOUND";
    case PERMISSION_DENIED: return "PERMISSION_DENIED";
    case NO_INIT: return "NO_INIT";
    case ALREADY_EXISTS: return "ALREADY_EXISTS";
    case DEAD_OBJECT: return "DEAD_OBJECT";
    case FAILED_TRANSACTION: return "FAILED_TRANSACTION";
    case UNKNOWN_TRANSACTION: return "UNKNOWN_TRANSACTION";
    case NOT_ENOUGH_DATA: return "NOT_ENOUGH_DATA";
    case TOO_LARGE: return "TOO_LARGE";
    case TIMED_OUT: return "TIMED_OUT";
    case TOO_MANY_CONNECTIONS: return "TOO_MANY_CONNECTIONS";
  }
  // "UNKNOWN_STATUS(-2147483648)" is 27 characters; leave room.
  thread_local char buffer[40];
  // Each unnamed value overwrites this thread's buffer, so a caller keeping two such names must
  // copy the first.
  std::snprintf(buffer, sizeof buffer, "UNKNOWN_STATUS(%d)", static_cast<int>(status));
  return buffer;
}

}  // namespace vornix
