#include "Report.h"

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

}  // namespace vornix::tool
