/*
 * Builds the whole diagnostic in one String8 before handing it to aerr, so the line goes out as a
 * single write.
 */
#include "Diagnostic.h"

#include "vornix/String8.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {

void printDiagnostic(std::initializer_list<std::string_view> pieces) {
  String8 line("vornix: ");
  for (std::string_view piece : pieces) line.append(piece.data(), piece.size());
  line.append("\n");
  aerr << line;
}

}  // namespace vornix::tool
