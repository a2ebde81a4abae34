#pragma once

#include <string>

namespace vornix::idl {

// The verbs of vornix-idl. Each takes its arguments, prints its results on
// standard output and its errors on standard error, one line each, and
// returns the exit status: 0 success, 1 failure.

// Compiles FILE.vxi into OUTDIR/FILE.h and OUTDIR/FILE.cpp (made if
// missing). Errors in the file are printed as FILE:LINE:COLUMN: message.
int generateCommand(const char* file, const char* outputDirectory);

// Prints "vornix-idl: LINE" on standard error.
void complain(const std::string& line);

// Looks SERVICE up through the service manager and prints the definition
// text it answers to DESCRIPTION_QUERY_CODE.
int describeCommand(const char* service);

}  // namespace vornix::idl
