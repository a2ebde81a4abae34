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

#include "Services.h"
#include "vornix/String16.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "vornix-test-services: %s\n", what);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using vornix::LocalBinder;
  if (argc < 3) return fail("usage: --dying NAME | --unreachable NAME --socket PATH");
  const std::string mode = argv[1];
  vornix::ServiceRuntime::Options options;
  vornix::sp<LocalBinder> service;
  if (mode == "--dying" && argc == 3) {
    service = vornix::sp<vornix::test::DyingService>::make();
  } else if (mode == "--unreachable" && argc == 5 && std::strcmp(argv[3], "--socket") == 0) {
    options.socketPath = argv[4];
    service = vornix::sp<LocalBinder>::make(vornix::String16("vornix.test.IUnreachable"));
  } else {
    return fail("unknown arguments");
  }
  // The registration stays (it lives on the service manager connection),
  // but nobody can connect to the endpoint any more.
  const int status = vornix::test::serveServices({{argv[2], service}}, options, [&] {
    if (!options.socketPath.empty()) ::unlink(options.socketPath.c_str());
  });
  switch (status) {
    case 0: return 0;
    case 3: return fail("cannot open an endpoint");
    case 4: return fail("cannot register");
    default: return 1;
  }
}
