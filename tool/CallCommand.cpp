/*
 * Runs the call verb: it looks up the service, asks for its descriptor, starts the request with
 * that descriptor as interface token, appends the remaining arguments, sends it and prints the
 * reply.
 */
#include "Commands.h"

#include <cstdint>
#include <optional>

#include "CallArguments.h"
#include "Numbers.h"
#include "Report.h"
#include "vornix/IBinder.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"
#include "vornix/String8.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {

void runCall(Run& run) {
  const char* name = run.argv[run.cursor++];
  sp<IBinder> service;
  if (!lookupService(run, String16(name), &service)) return;
  // Asked before the test below, so that a service with an empty descriptor
  // counts as absent just like an unregistered one.
  const String16 descriptor = queryInterfaceDescriptor(service);
  // The code is consumed even when the service turns out absent; the dispatcher has already
  // checked that this word exists.
  const auto code = static_cast<uint32_t>(parseInt32(run.argv[run.cursor++]));
  if (!service || descriptor.empty()) {
    reportFailure(run, {"Service ", name, " does not exist"});
    return;
  }

  Parcel request;
  static_cast<void>(request.writeInterfaceToken(descriptor));
  if (const std::optional<String8> error =
          writeCallArguments(run.argc, run.argv, run.cursor, request)) {
    // There is no return here: the partial request is still sent, and usageWanted has main print
    // the usage afterwards.
    reportUsageError(run, {error->view()});
  }

  Parcel reply;
  const status_t result = service->sendTransaction(code, request, &reply, 0);
  aout << "Result: ";
  // The reply is printed even when the transaction failed; the failure diagnostic follows it.
  reply.print(aout, 0);
  aout << "\n";
  if (result != OK) {
    reportFailure(run, {"Transaction failed: ", statusToString(result)});
  }
}

}  // namespace vornix::tool
