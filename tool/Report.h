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

}  // namespace vornix::tool
