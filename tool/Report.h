// Report: what the tool writes besides the results of its commands, and the
// exit statuses that go with it. A diagnostic is one line on standard error,
// "vornix: " followed by the given pieces, written in one write so that lines
// of concurrent writers do not interleave. The usage text goes where the
// caller says (the tool prints it on standard output, once, at the end).
// Not thread-safe: a Run belongs to one thread.
#pragma once

#include <initializer_list>
#include <string_view>

#include "Run.h"
#include "vornix/Status.h"

namespace vornix {
class TextOutput;
}  // namespace vornix

namespace vornix::tool {

void printDiagnostic(std::initializer_list<std::string_view> pieces);

void printUsage(TextOutput& out);

// Writes the diagnostic and sets the exit status to kExitUsageError: the
// run failed, but what it printed so far stands.
void reportFailure(Run& run, std::initializer_list<std::string_view> pieces);

// The same, and the usage text is to follow: the command line was wrong.
void reportUsageError(Run& run, std::initializer_list<std::string_view> pieces);

// There is no service manager: its diagnostic, and status 20.
void reportNoServiceManager(Run& run);

// A call to the service manager failed with `status`: status 20, and
// "Service manager failed: " with the status's name, or, when the manager
// went away before it ever answered this run (it refused the connection), the
// diagnostic of no service manager at all.
void reportManagerFailure(Run& run, status_t status);

// At the end of the run: when standard output could not take everything
// written to it, "Write error: " and the system's text for it, and status 10
// unless the status already tells of a failure. A reader that closed the
// pipe early wanted no more; that is no failure.
void finishOutput(Run& run);

}  // namespace vornix::tool
