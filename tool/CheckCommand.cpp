/*
 * Runs the check verb: it looks SERVICE up and prints whether it was found, leaving the cursor on
 * the name and the exit status as it was.
 */
#include "Commands.h"

#include "vornix/String16.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {

void runCheck(Run& run) {
  const char* name = run.argv[run.cursor];
  sp<IBinder> service;
  if (!lookupService(run, String16(name), &service)) return;
  aout << "Service " << name << (service ? ": found\n" : ": not found\n");
}

}  // namespace vornix::tool
