#include "Commands.h"

#include <charconv>
#include <cstddef>

#include "Report.h"
#include "vornix/TextOutput.h"
#include "vornix/Vector.h"

namespace vornix::tool {

namespace {

// The stream prints unsigned int only; counts and indices are size_t.
String8 decimal(size_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  String8 text;
  text.append(digits, static_cast<size_t>(result.ptr - digits));
  return text;
}

}  // namespace

// A manager that fails partway leaves the lines printed so far; nothing
// follows them but its diagnostic.
void runList(Run& run) {
  Vector<String16> names;
  if (const status_t status = run.sm->enumerateServices(&names); status != OK) {
    reportManagerFailure(run, status);
    return;
  }
  run.managerAnswered = true;
  aout << "Found " << decimal(names.size()) << " services:\n";
  for (size_t i = 0; i < names.size(); ++i) {
    const String16 name = names[i];
    sp<IBinder> service;
    if (!lookupService(run, name, &service)) return;
    String8 line = decimal(i);
    line.append("\t");
    line.append(toPlainString(name).c_str());
    line.append(": [");
    line.append(toPlainString(queryInterfaceDescriptor(service)).c_str());
    line.append("]\n");
    aout << line;
  }
}

}  // namespace vornix::tool
