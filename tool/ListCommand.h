// ListCommand: "vornix list" prints every registered service with the
// interface descriptor it reports, plus the two helpers the other commands
// share for asking a binder what it is and showing UTF-16 text.
#pragma once

#include "Run.h"
#include "vornix/IBinder.h"
#include "vornix/RefBase.h"
#include "vornix/String16.h"
#include "vornix/String8.h"

namespace vornix::tool {

void runList(Run& run);

// The descriptor `binder` reports; empty for a null binder (asked nothing)
// and when the query fails.
String16 queryInterfaceDescriptor(const sp<IBinder>& binder);

// UTF-16 as UTF-8 for printing: lone surrogates become U+FFFD and zero units
// are left out.
String8 toPlainString(const String16& text);

}  // namespace vornix::tool
