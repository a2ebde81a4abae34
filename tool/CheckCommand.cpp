#include "Commands.h"

#include "vornix/String16.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {

void runCheck(Run& run) {
  const char* name = run.argv[run.cursor];
  const bool found = static_cast<bool>(run.sm->lookupService(String16(name)));
  aout << "Service " << name << (found ? ": found\n" : ": not found\n");
}

}  // namespace vornix::tool
