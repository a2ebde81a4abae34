/*
 * Implements the test services and the body of a host process. EchoService answers with the
 * request itself, rewound to its start; StallService signals one descriptor, then blocks reading
 * another; DyingService ends the process mid-call. serveServices starts a runtime, registers each
 * named service in list order, runs the callback, then serves.
 */
#include "Services.h"

#include <unistd.h>

#include <cerrno>

#include "Processes.h"
#include "vornix/Parcel.h"
#include "vornix/String16.h"

namespace vornix::test {

EchoService::EchoService(const char* descriptor) : LocalBinder(String16(descriptor)) {}

status_t EchoService::onTransact(uint32_t, const Parcel& data, Parcel* reply, const Caller&) {
  *reply = data;
  reply->setDataPosition(0);
  return OK;
}

StallService::StallService(int entered, int release)
    : LocalBinder(String16("vornix.test.IStall")), entered_(entered), release_(release) {}

status_t StallService::onTransact(uint32_t, const Parcel&, Parcel*, const Caller&) {
  writeByte(entered_);
  char byte = 0;
  // Only a read interrupted by a signal is tried again; a byte, end of file or any other error
  // ends the wait, and the call answers.
  while (::read(release_, &byte, 1) < 0 && errno == EINTR) {}
  return OK;
}

DyingService::DyingService() : LocalBinder(String16("vornix.test.IDying")) {}

status_t DyingService::onTransact(uint32_t, const Parcel&, Parcel*, const Caller&) { ::_exit(0); }

int serveServices(const ServiceList& services, const ServiceRuntime::Options& options,
                  const std::function<void()>& registered) {
  ServiceRuntime runtime;
  if (runtime.start(options) != OK) return 3;
  for (const auto& [name, service] : services) {
    if (runtime.addService(String16(name.c_str()), service) != OK) return 4;
  }
  if (registered) registered();
  return runtime.run() == OK ? 0 : 6;
}

}  // namespace vornix::test
