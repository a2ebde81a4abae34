// vornix-test-services: services that misbehave on purpose, for the tool's
// end-to-end tests.
//   --dying NAME        a service whose process ends inside every call other
//                       than the descriptor query
//   --unreachable NAME  a name registered for an object of a peer that
//                       nobody speaks for: the registration stays while the
//                       process lives, but the manager connects nobody to
//                       the peer, so every call to it, the descriptor query
//                       too, fails
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Connection.h"
#include "ParcelObjects.h"
#include "ServiceManagerProtocol.h"
#include "Services.h"
#include "Socket.h"
#include "vornix/ServiceManagerPath.h"
#include "vornix/String16.h"

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "vornix-test-services: %s\n", what);
  return 2;
}

// Registers `name` as a library host would, on a connection that stays
// open until the process is stopped, but never attaches a channel for the
// peer.
int registerUnreachable(const std::string& name) {
  using namespace vornix;
  PeerSecret secret;
  if (PeerSecret::random(&secret) != OK) return fail("no random secret");
  FlatBinder flat;
  flat.kind = FlatBinder::Kind::kReference;
  flat.identity.bytes.fill(0x42);
  flat.peer = secret.peer();
  flat.descriptor = String16("vornix.test.IUnreachable");
  Parcel data, reply;
  data.writeInterfaceToken(servicemanager::descriptor());
  data.writeString16(String16(name.c_str()));
  ParcelObjects::write(&data, flat);
  servicemanager::writeBytes(&data, secret.bytes);
  const Deadline deadline = Deadline::after(std::chrono::seconds(10));
  UniqueFd socket;
  if (connectEndpoint(serviceManagerPath(), &socket, deadline) != OK) {
    return fail("cannot reach the service manager");
  }
  Connection manager(std::move(socket));
  if (manager.transact({ObjectId{}, servicemanager::kAdd, 0, data}, &reply, deadline) != OK) {
    return fail("cannot register");
  }
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: --dying NAME | --unreachable NAME");
  const std::string mode = argv[1];
  if (mode == "--unreachable") return registerUnreachable(argv[2]);
  if (mode != "--dying") return fail("unknown arguments");
  const int status =
      vornix::test::serveServices({{argv[2], vornix::sp<vornix::test::DyingService>::make()}});
  switch (status) {
    case 0: return 0;
    case 3: return fail("cannot start the runtime");
    case 4: return fail("cannot register");
    default: return 1;
  }
}
