// vornix-test-services: services that misbehave on purpose, for the tool's
// end-to-end tests.
//   --dying NAME                 a service whose process ends inside every call
//                                other than the descriptor query
//   --unreachable NAME --socket PATH
//                                a service registered from an endpoint at PATH
//                                that is removed at once, so that every call
//                                to it, the descriptor query too, fails
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vornix/LocalBinder.h"
#include "vornix/Parcel.h"
#include "vornix/ServiceRuntime.h"
#include "vornix/String16.h"

namespace {

using vornix::Caller;
using vornix::LocalBinder;
using vornix::Parcel;
using vornix::sp;
using vornix::status_t;
using vornix::String16;

class DyingService : public LocalBinder {
 public:
  DyingService() : LocalBinder(String16("vornix.test.IDying")) {}

 protected:
  status_t onTransact(uint32_t, const Parcel&, Parcel*, const Caller&) override {
    // No reply ever leaves: the caller sees its connection close mid-call.
    ::_exit(0);
  }
};

int fail(const char* what) {
  std::fprintf(stderr, "vornix-test-services: %s\n", what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: --dying NAME | --unreachable NAME --socket PATH");
  const std::string mode = argv[1];
  const String16 name(argv[2]);
  vornix::ServiceRuntime runtime;
  vornix::ServiceRuntime::Options options;
  sp<LocalBinder> service;
  if (mode == "--dying" && argc == 3) {
    service = sp<DyingService>::make();
  } else if (mode == "--unreachable" && argc == 5 && std::strcmp(argv[3], "--socket") == 0) {
    options.socketPath = argv[4];
    service = sp<LocalBinder>::make(String16("vornix.test.IUnreachable"));
  } else {
    return fail("unknown arguments");
  }
  if (runtime.start(options) != vornix::OK) return fail("cannot open an endpoint");
  if (runtime.addService(name, service) != vornix::OK) return fail("cannot register");
  // The registration stays (it lives on the service manager connection),
  // but nobody can connect to the endpoint any more.
  if (!options.socketPath.empty()) ::unlink(options.socketPath.c_str());
  return runtime.run() == vornix::OK ? 0 : 1;
}
