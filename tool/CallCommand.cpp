#include "CallCommand.h"

#include <cstdint>
#include <optional>

#include "CallArguments.h"
#include "Diagnostic.h"
#include "ListCommand.h"
#include "Numbers.h"
#include "vornix/IBinder.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"
#include "vornix/String8.h"
#include "vornix/TextOutput.h"

namespace vornix::tool {

void runCall(Run& run) {
  const int serviceIndex = ++run.cursor;
  if (run.argc - run.cursor < 2) {
    printDiagnostic({run.cursor >= run.argc ? "No service specified for call"
                                            : "No code specified for call"});
    run.status = kExitUsageError;
    run.usageWanted = true;
    return;
  }
  const char* name = run.argv[serviceIndex];
  ++run.cursor;
  const sp<IBinder> service = run.sm->lookupService(String16(name));
  // Asked before the test below, so that a service with an empty descriptor
  // counts as absent just like an unregistered one.
  const String16 descriptor = queryInterfaceDescriptor(service);
  const auto code = static_cast<uint32_t>(parseInt32(run.argv[run.cursor++]));
  if (!service || descriptor.empty()) {
    printDiagnostic({"Service ", name, " does not exist"});
    run.status = kExitUsageError;
    return;
  }

  Parcel request;
  static_cast<void>(request.writeInterfaceToken(descriptor));
  if (const std::optional<String8> error =
          writeCallArguments(run.argc, run.argv, run.cursor, request)) {
    printDiagnostic({error->view()});
    run.status = kExitUsageError;
    run.usageWanted = true;
  }

  Parcel reply;
  const status_t result = service->sendTransaction(code, request, &reply, 0);
  aout << "Result: ";
  reply.print(aout, 0);
  aout << "\n";
  if (result != OK) {
    printDiagnostic({"Transaction failed: ", statusToString(result)});
    run.status = kExitUsageError;
  }
}

}  // namespace vornix::tool
