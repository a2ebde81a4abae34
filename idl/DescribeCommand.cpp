// The describe verb, which asks a running service through the platform.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "vornix/IServiceManager.h"
#include "vornix/Parcel.h"

namespace vornix::idl {

// Returns 0 only when the service answered with a non-empty description and that description was
// written whole to standard output. Every failure reports one line through complain and returns 1.
int describeCommand(const char* service) {
  sp<IServiceManager> manager = defaultServiceManager();
  if (!manager) {
    complain(std::string("no service manager at ") + serviceManagerPath());
    return 1;
  }
  sp<IBinder> binder;
  // A failed lookup and an absent service are kept apart: the first gives a non-OK status, the
  // second an OK status with binder left null.
  if (status_t status = manager->lookupService(String16(service), &binder); status != OK) {
    complain(std::string("the service manager failed: ") + statusToString(status));
    return 1;
  }
  if (!binder) {
    complain(std::string("Service ") + service + " does not exist");
    return 1;
  }
  // The request stays empty, since DESCRIPTION_QUERY_CODE alone carries the query.
  Parcel request, reply;
  std::string text;
  if (binder->sendTransaction(DESCRIPTION_QUERY_CODE, request, &reply, 0) != OK ||
      reply.readUtf8FromString16(&text) != OK || text.empty()) {
    complain(std::string("Service ") + service + " gives no description of its interface");
    return 1;
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    complain("cannot write the description");
    return 1;
  }
  return 0;
}

}  // namespace vornix::idl
