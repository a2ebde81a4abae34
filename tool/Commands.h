// Commands: the verbs of the tool and what they share. A verb is run only
// when the arguments it requires are there (the verb table in main.cpp checks
// and reports them), with the cursor on the first of them. It reads its words
// from there, prints its results on standard output, and reports failures
// through Report, which sets the exit status and, for a wrong command line,
// asks for the usage text. Every verb is in its own file, <Verb>Command.cpp;
// the shared helpers are in Commands.cpp. Not thread-safe: a Run belongs to
// one thread.
#pragma once

#include "Run.h"
#include "vornix/IBinder.h"
#include "vornix/RefBase.h"
#include "vornix/String16.h"
#include "vornix/String8.h"

namespace vornix::tool {

// "vornix list" prints every registered service, in the manager's order,
// with the interface descriptor it reports ("[]" when it reports none).
void runList(Run& run);

// "vornix check SERVICE" tells whether SERVICE is registered. The answer is
// printed, not returned: a missing service is not an error. The words after
// SERVICE are ignored and the cursor stays on it.
void runCheck(Run& run);

// "vornix call SERVICE CODE [ARGUMENT...]" sends one transaction to SERVICE
// and prints its reply parcel. The request starts with SERVICE's own
// descriptor as interface token; the arguments follow (see CallArguments.h).
// A request with a bad argument is still sent, as far as it got, and the
// usage text follows; a failed transaction is reported after the reply. The
// cursor ends past the last argument read (on a bad one, or at argc).
void runCall(Run& run);

// Looks `name` up with the service manager. True with the binder, or with
// null when the manager has no such name; false when the manager failed,
// which has been reported then.
bool lookupService(Run& run, const String16& name, sp<IBinder>* service);

// The descriptor `binder` reports; empty for a null binder (asked nothing)
// and when the query fails.
String16 queryInterfaceDescriptor(const sp<IBinder>& binder);

// UTF-16 as UTF-8 for printing: lone surrogates become U+FFFD and zero units
// are left out.
String8 toPlainString(const String16& text);

}  // namespace vornix::tool
