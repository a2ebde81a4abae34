// hello-service: registers the service "hello" (descriptor example.IHello).
//
// Code 1 reads the interface token and a name, a UTF-16 string, and answers
// with the greeting "Hello, <name>!" as a UTF-16 string:
//
//   $ vornix call hello 1 s16 World
//   Result: Parcel(...)   (the reply holds the string "Hello, World!")
//
// Any other code is answered UNKNOWN_TRANSACTION by the base class.

#include <cstdint>
#include <cstdio>

#include <vornix/LocalBinder.h>
#include <vornix/Parcel.h>
#include <vornix/RefBase.h>
#include <vornix/ServiceRuntime.h>
#include <vornix/Status.h>
#include <vornix/String16.h>

namespace {

constexpr uint32_t kGreetCode = 1;

class HelloService : public vornix::LocalBinder {
 public:
  HelloService() : LocalBinder(vornix::String16("example.IHello")) {}

 protected:
  vornix::status_t onTransact(uint32_t code, const vornix::Parcel& data, vornix::Parcel* reply,
                              const vornix::Caller& caller) override {
    if (code != kGreetCode) return LocalBinder::onTransact(code, data, reply, caller);

    // Every request starts with the descriptor of the interface it is meant
    // for; refuse requests meant for another one.
    if (!data.enforceInterface(descriptor())) return vornix::BAD_TYPE;
    vornix::String16 name;
    if (const vornix::status_t status = data.readString16(&name); status != vornix::OK) {
      return status;
    }
    vornix::String16 greeting("Hello, ");
    greeting.append(name);
    greeting.append(vornix::String16("!"));
    return reply->writeString16(greeting);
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
