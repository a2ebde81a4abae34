// hello-service: registers the service "hello" (descriptor example.IHello),
// the interface of Hello.vxi.
//
// greet (code 1) takes a name and answers with the greeting "Hello, <name>!":
//
//   $ vornix call hello 1 s16 World
//   Result: Parcel(...)   (the reply holds the string "Hello, World!")
//   $ vornix-idl describe hello
//   package example; ...  (the interface, as the service answers it)
//
// The generated base class IHelloService checks the interface token, reads
// the name and writes the greeting; any other code is answered
// UNKNOWN_TRANSACTION.

#include <cstdio>
#include <string>

#include <vornix/RefBase.h>
#include <vornix/ServiceRuntime.h>
#include <vornix/Status.h>
#include <vornix/String16.h>

#include "Hello.h"

namespace {

class HelloService : public example::IHelloService {
 public:
  vornix::status_t greet(const std::string& name, std::string* greeting,
                         const vornix::Caller&) override {
    *greeting = "Hello, " + name + "!";
    return vornix::OK;
  }
};

int fail(const char* what, vornix::status_t status) {
  std::fprintf(stderr, "hello-service: %s: %s\n", what, vornix::statusToString(status));
  return 1;
}

}  // namespace

int main() {
  vornix::ServiceRuntime runtime;
  // Default options: an endpoint of this process's own, found by the service
  // manager through the registration.
  if (const vornix::status_t status = runtime.start({}); status != vornix::OK) {
    return fail("cannot open the endpoint", status);
  }
  // The service manager is the one named by VORNIX_SERVICE_MANAGER, else the
  // system's. The runtime registers the name again if it restarts.
  if (const vornix::status_t status =
          runtime.addService(vornix::String16("hello"), vornix::sp<HelloService>::make());
      status != vornix::OK) {
    return fail("cannot register \"hello\"", status);
  }
  // Serves until SIGTERM or SIGINT.
  const vornix::status_t status = runtime.run();
  return status == vornix::OK ? 0 : fail("serving stopped", status);
}
