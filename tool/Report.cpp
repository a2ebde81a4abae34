/*
 * Writes diagnostics and the usage text, and records the exit status and usage request in the Run.
 * reportFailure and reportUsageError set status 10, and the manager reporters set 20. finishOutput
 * runs last and changes the status only when it is still 0.
 */
#include "Report.h"

#include <cerrno>
#include <cstring>

#include "vornix/String8.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {

void printDiagnostic(std::initializer_list<std::string_view> pieces) {
  String8 line("vornix: ");
  for (std::string_view piece : pieces) line.append(piece.data(), piece.size());
  line.append("\n");
  aerr << line;
}

void printUsage(TextOutput& out) {
  out << "Usage: vornix [-h|-?]\n"
         "       vornix list\n"
         "       vornix check SERVICE\n"
         "       vornix call SERVICE CODE [i32 INT | s16 STR] ...\n"
         "Options:\n"
         "   i32: Write the integer INT into the send parcel.\n"
         "   s16: Write the UTF-16 string STR into the send parcel.\n";
}

void reportFailure(Run& run, std::initializer_list<std::string_view> pieces) {
  printDiagnostic(pieces);
  run.status = kExitUsageError;
}

void reportUsageError(Run& run, std::initializer_list<std::string_view> pieces) {
  reportFailure(run, pieces);
  run.usageWanted = true;
}

void reportNoServiceManager(Run& run) {
  printDiagnostic({"Unable to get default service manager!"});
  run.status = kExitNoServiceManager;
}

void reportManagerFailure(Run& run, status_t status) {
  // Closed before it answered, or refused at its limit: not there for us.
  if (!run.managerAnswered && (status == DEAD_OBJECT || status == TOO_MANY_CONNECTIONS)) {
    reportNoServiceManager(run);
    return;
  }
  printDiagnostic({"Service manager failed: ", statusToString(status)});
  run.status = kExitNoServiceManager;
}

void finishOutput(Run& run) {
  // A true flush means everything was written; EPIPE means the reader closed early and also counts
  // as success.
  if (aout.flush() || aout.error() == EPIPE) return;
  printDiagnostic({"Write error: ", std::strerror(aout.error())});
  // An earlier failure status, 10 or 20, is kept.
  if (run.status == 0) run.status = kExitUsageError;
}

}  // namespace vornix::tool
