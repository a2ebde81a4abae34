#include "ListCommand.h"

#include <charconv>
#include <cstddef>

#include "vornix/Parcel.h"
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

String16 queryInterfaceDescriptor(const sp<IBinder>& binder) {
  if (!binder) return String16();
  // The query carries nothing, not even an interface token: every object
  // answers it, whatever its interface.
  Parcel request;
  Parcel reply;
  if (binder->sendTransaction(DESCRIPTOR_QUERY_CODE, request, &reply, 0) != OK) return String16();
  return reply.readString16();
}

String8 toPlainString(const String16& text) {
  String8 plain;
  plain.appendUtf16(text);
  return plain;
}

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
