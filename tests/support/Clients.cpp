/*
 * Implements Client on a forked Child: start forks the body, and wait, running and kill pass
 * straight to that child; runClient chains start and wait.
 */
#include "Clients.h"

#include <cstdlib>

#include "IpcContext.h"
#include "ServiceManagerProxy.h"

namespace vornix::test {

bool Client::start(const std::string& socketPath, const ClientBody& body) {
  return child_.fork([&] {
    if (socketPath.empty()) return body(nullptr);
    // Also for a service runtime the body starts: it registers there.
    ::setenv("VORNIX_SERVICE_MANAGER", socketPath.c_str(), 1);
    return body(connectServiceManager(IpcContext::defaultContext()));
  });
}

int Client::wait(milliseconds bound) { return child_.wait(bound); }

bool Client::running() { return child_.running(); }

void Client::kill() { child_.kill(); }

sp<IServiceManager> inProcessManager(const std::string& socketPath) {
  return connectServiceManager(sp<IpcContext>::make(socketPath));
}

int runClient(const std::string& socketPath, const ClientBody& body, milliseconds bound) {
  Client client;
  return client.start(socketPath, body) ? client.wait(bound) : -1;
}

}  // namespace vornix::test
