/*
 * Writes the fixed usage text to whatever stream the caller passes.
 */
#include "Usage.h"

#include "vornix/TextOutput.h"

namespace vornix::tool {

void printUsage(TextOutput& out) {
  // The adjacent literals join into one string, so the text goes out in a single << call.
  out << "Usage: vornix [-h|-?]\n"
         "       vornix list\n"
         "       vornix check SERVICE\n"
         "       vornix call SERVICE CODE [i32 INT | s16 STR] ...\n"
         "Options:\n"
         "   i32: Write the integer INT into the send parcel.\n"
         "   s16: Write the UTF-16 string STR into the send parcel.\n";
}

}  // namespace vornix::tool
