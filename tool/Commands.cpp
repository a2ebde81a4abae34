#include "Commands.h"

#include "vornix/Parcel.h"

namespace vornix::tool {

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

}  // namespace vornix::tool
