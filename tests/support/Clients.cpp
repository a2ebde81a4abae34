#include "Clients.h"

#include <cstdlib>

namespace vornix::test {

bool Client::start(const std::string& socketPath, const ClientBody& body) {
  return child_.fork([&] {
    if (!socketPath.empty()) ::setenv("VORNIX_SERVICE_MANAGER", socketPath.c_str(), 1);
    return body();
  });
}

int Client::wait(milliseconds bound) { return child_.wait(bound); }

bool Client::running() { return child_.running(); }

void Client::kill() { child_.kill(); }

int runClient(const std::string& socketPath, const ClientBody& body, milliseconds bound) {
  Client client;
  return client.start(socketPath, body) ? client.wait(bound) : -1;
}

}  // namespace vornix::test
