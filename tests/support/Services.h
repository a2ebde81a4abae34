// Services that behave in ways the demo services do not, and the body of a
// process that hosts them. Used by the hosts the tests fork from themselves
// and by the vornix-test-services program. Each object runs on its host's
// runtime thread, or on its pool when the host serves on several threads:
// each is thread-safe.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vornix/LocalBinder.h"
#include "vornix/ServiceRuntime.h"

namespace vornix::test {

// Answers every call with the request it got.
class EchoService : public LocalBinder {
 public:
  explicit EchoService(const char* descriptor);

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;
};

// Holds every call: each call writes a byte to `entered`, then waits for a
// byte on `release` (or its end of file, when the test goes) before it
// answers, with an empty reply.
class StallService : public LocalBinder {
 public:
  StallService(int entered, int release);

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;

 private:
  int entered_;  // tells the test a call is inside
  int release_;  // holds the call
};

// Its process ends inside every call but the descriptor query, so that no
// reply ever leaves: the caller sees its connection close mid-call.
class DyingService : public LocalBinder {
 public:
  DyingService();

 protected:
  status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                      const Caller& caller) override;
};

using ServiceList = std::vector<std::pair<std::string, sp<LocalBinder>>>;

// The body of a host process: starts a runtime with `options`, registers
// `services` with this process's service manager (VORNIX_SERVICE_MANAGER),
// calls `registered`, and serves until SIGTERM. The exit code names the
// step that failed: 3 starting, 4 a registration, 6 serving.
int serveServices(const ServiceList& services, const ServiceRuntime::Options& options = {},
                  const std::function<void()>& registered = {});

}  // namespace vornix::test
