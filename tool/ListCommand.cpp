#include "Commands.h"

#include <charconv>
#include <cstddef>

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

void runList(Run& run) {
  const Vector<String16> names = run.sm->enumerateServices();
  aout << "Found " << decimal(names.size()) << " services:\n";
  for (size_t i = 0; i < names.size(); ++i) {
    const String16 name = names[i];
    const sp<IBinder> service = run.sm->lookupService(name);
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
