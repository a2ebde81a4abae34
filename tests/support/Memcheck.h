// Runs of the platform's own programs under valgrind's memcheck. A test
// process started with VORNIX_TEST_MEMCHECK=1 (the ctest label memcheck)
// runs the tool, the service manager and the demo hosts it starts under
// valgrind, and a run fails its test when valgrind reports an error or a
// definite or indirect leak: a tool run at once, a daemon when it does not
// exit 0 at SIGTERM. Bounds stretch to fit valgrind's pace. Thread-safe.
#pragma once

#include <string>

#include "Processes.h"

namespace vornix::test::memcheck {

// The exit status valgrind gives a run it found errors in.
inline constexpr int kErrorExit = 99;
// The exit status of a test program whose memcheck run cannot happen here
// (ctest's SKIP_RETURN_CODE).
inline constexpr int kSkipped = 77;

bool requested();
// Why memcheck cannot run (valgrind missing, a sanitized build); empty when
// it can.
std::string unavailable();
// `command` under valgrind, its report to `reportPath`, when requested;
// else `command` as it is.
Command wrap(const Command& command, const std::string& reportPath);
// `bound` stretched for valgrind when requested.
milliseconds scaled(milliseconds bound);
// When requested and the run named `what` was not `clean`: fails the
// running test, with valgrind's report.
void expectClean(const std::string& what, bool clean, const std::string& reportPath);

}  // namespace vornix::test::memcheck
