#pragma once

#include <string_view>

namespace vornix {

// What the scheduler says about whether a task that asks for an answer
// without sleeping has a CPU to spare. Asking pays only while the asker and
// its peer each have a CPU; a task that yields on a crowded machine hands
// its CPU to another for a whole time slice. Thread-safe.

// Whether asking without sleeping can pay off at all: only when this process
// may run on more than one CPU, so that its peer can answer meanwhile. On
// one CPU the peer runs only when the asker gives the CPU up, and asking
// just adds switches. Learnt once, from the affinity at the first call.
bool pollingPaysOff();

// The tasks runnable now, from the text of /proc/loadavg (its fourth field
// is RUNNABLE/ALL); -1 when the text is not of that form.
int runnableTasks(std::string_view loadavg);

// True when more tasks are runnable now, the caller among them, than this
// process may run on, or when that cannot be read (no /proc): asking would
// cost another task its CPU, or this one its turn. About 5 µs.
bool cpusCrowded();

}  // namespace vornix
