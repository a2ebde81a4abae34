#pragma once

#include <cstdint>
#include <sys/types.h>

#include "vornix/Status.h"

namespace vornix {

// Which process serves an endpoint: its uid and pid, and its start time,
// which tells it from a later process that was given the same pid. A value
// type; pid 0 means "not known", and matches nothing.
struct ProcessIdentity {
  uid_t uid = 0;
  pid_t pid = 0;
  // Clock ticks from boot to the process's start (/proc/PID/stat).
  uint64_t startTime = 0;

  bool known() const { return pid > 0; }
  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// When the process `pid` started, from /proc; NAME_NOT_FOUND when it is gone.
status_t processStartTime(pid_t pid, uint64_t* startTime);
// This process.
status_t selfIdentity(ProcessIdentity* identity);

}  // namespace vornix
