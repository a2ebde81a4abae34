#include "Commands.h"

#include "Report.h"
#include "vornix/String16.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {

void runCheck(Run& run) {
  ++run.cursor;
  if (run.cursor >= run.argc) {
    reportUsageError(run, {"No service specified for check"});
    return;
  }
  const char* name = run.argv[run.cursor];
  const bool found = static_cast<bool>(run.sm->lookupService(String16(name)));
  aout << "Service " << name << (found ? ": found\n" : ": not found\n");
}

}  // namespace vornix::tool
