// vornix: inspects and calls the services registered with the service
// manager. main() only sets up the run, reads the options and hands the
// first remaining word to its command; each command is its own function.
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "Commands.h"
#include "Report.h"
#include "Run.h"
#include "vornix/IServiceManager.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {
namespace {

struct Command {
  const char* name;
  void (*run)(Run&);
};

constexpr Command kCommands[] = {
    {"check", runCheck},
    {"list", runList},
    {"call", runCall},
};

// Every option, known or not, only asks for the usage text. "+" stops at the
// first word that is not an option, so a command's own arguments are never
// taken for options or moved.
void parseOptions(Run& run) {
  if (run.argc < 1) return;
  while (getopt(run.argc, run.argv, "+h?") != -1) run.usageWanted = true;
}

void dispatch(Run& run) {
  if (run.cursor >= run.argc) {
    run.usageWanted = true;
    return;
  }
  if (run.usageWanted) return;
  const char* word = run.argv[run.cursor];
  for (const Command& command : kCommands) {
    if (std::strcmp(word, command.name) == 0) {
      command.run(run);
      return;
    }
  }
  reportUsageError(run, {"Unknown command ", word});
}

}  // namespace
}  // namespace vornix::tool

int main(int argc, char** argv) {
  using namespace vornix::tool;
  Run run{.sm = vornix::defaultServiceManager(), .argc = argc, .argv = argv, .cursor = optind};
  std::fflush(stdout);
  if (!run.sm) {
    printDiagnostic({"Unable to get default service manager!"});
    return kExitNoServiceManager;
  }
  parseOptions(run);
  dispatch(run);
  if (run.usageWanted) printUsage(vornix::aout);
  run.sm.clear();
  return run.status;
}
