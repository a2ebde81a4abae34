// vornix: inspects and calls the services registered with the service
// manager. main() only sets up the run, reads the options and hands the
// first remaining word to its verb; the verbs are in Commands.h.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <unistd.h>

#include "Commands.h"
#include "Report.h"
#include "Run.h"
#include "vornix/IServiceManager.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {
namespace {

// One entry of the verb table: the word that selects the verb, its function,
// and what the verb needs before it can run. Constant data, shared freely.
struct Verb {
  const char* name;
  void (*run)(Run&);
  // One diagnostic per argument the verb requires, in order, so that the
  // dispatcher, not each verb, reports the first missing one.
  std::span<const char* const> missing;
};

constexpr const char* kCheckMissing[] = {"No service specified for check"};
constexpr const char* kCallMissing[] = {"No service specified for call",
                                        "No code specified for call"};

constexpr Verb kVerbs[] = {
    {"check", runCheck, kCheckMissing},
    {"list", runList, {}},
    {"call", runCall, kCallMissing},
};

// Every option, known or not, only asks for the usage text. "+" stops at the
// first word that is not an option, so a verb's own arguments are never
// taken for options or moved.
void parseOptions(Run& run) {
  if (run.argc < 1) return;
  while (getopt(run.argc, run.argv, "+h?") != -1) run.usageWanted = true;
}

// A verb that takes arguments starts with the cursor on the first of them,
// and a missing one leaves it there too; list takes none and leaves the
// cursor on its own name.
void runVerb(const Verb& verb, Run& run) {
  if (!verb.missing.empty()) ++run.cursor;
  // The dispatcher only comes here with the cursor before argc.
  const auto present = static_cast<size_t>(run.argc - run.cursor);
  if (present < verb.missing.size()) {
    reportUsageError(run, {verb.missing[present]});
    return;
  }
  verb.run(run);
}

void dispatch(Run& run) {
  if (run.cursor >= run.argc) {
    run.usageWanted = true;
    return;
  }
  if (run.usageWanted) return;
  const char* word = run.argv[run.cursor];
  for (const Verb& verb : kVerbs) {
    if (std::strcmp(word, verb.name) == 0) {
      runVerb(verb, run);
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
    reportNoServiceManager(run);
    return run.status;
  }
  parseOptions(run);
  dispatch(run);
  if (run.usageWanted) printUsage(vornix::aout);
  run.sm.clear();
  finishOutput(run);
  return run.status;
}
