#include "Commands.h"

#include "Report.h"
#include "vornix/Parcel.h"

namespace vornix::tool {

bool lookupService(Run& run, const String16& name, sp<IBinder>* service) {
  const status_t status = run.sm->lookupService(name, service);
  if (status != OK) {
    reportManagerFailure(run, status);
    return false;
  }
  run.managerAnswered = true;
  return true;
}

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
