// counter-service: registers "counter" (descriptor example.ICounter) and
// answers on four threads, so that a slow call does not hold up the others.
//
//   code 1  add: an int32 in, the new total (int32) out
//   code 2  slow: an int32 of milliseconds in; answers after that long
//
// The total is shared by every thread, so it is an atomic: with more than
// one thread, onTransact must be thread-safe.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <vornix/LocalBinder.h>
#include <vornix/Parcel.h>
#include <vornix/RefBase.h>
#include <vornix/ServiceRuntime.h>
#include <vornix/Status.h>
#include <vornix/String16.h>

namespace {

constexpr uint32_t kAdd = 1;
constexpr uint32_t kSlow = 2;

class CounterService : public vornix::LocalBinder {
 public:
  CounterService() : LocalBinder(vornix::String16("example.ICounter")) {}

 protected:
  vornix::status_t onTransact(uint32_t code, const vornix::Parcel& data, vornix::Parcel* reply,
                              const vornix::Caller& caller) override {
    if (code != kAdd && code != kSlow) return LocalBinder::onTransact(code, data, reply, caller);
    if (!data.enforceInterface(descriptor())) return vornix::BAD_TYPE;
    int32_t value = 0;
    if (const vornix::status_t status = data.readInt32(&value); status != vornix::OK) {
      return status;
    }
    if (code == kSlow) {
      if (value < 0 || value > 10000) return vornix::BAD_VALUE;
      std::this_thread::sleep_for(std::chrono::milliseconds(value));
      return reply->writeInt32(value);
    }
    return reply->writeInt32(total_.fetch_add(value) + value);
  }

 private:
  std::atomic<int32_t> total_{0};
};

int fail(const char* what, vornix::status_t status) {
  std::fprintf(stderr, "counter-service: %s: %s\n", what, vornix::statusToString(status));
  return 1;
}

}  // namespace

int main() {
  vornix::ServiceRuntime runtime;
  vornix::ServiceRuntime::Options options;
  options.threads = 4;
  if (const vornix::status_t status = runtime.start(options); status != vornix::OK) {
    return fail("cannot open the endpoint", status);
  }
  if (const vornix::status_t status =
          runtime.addService(vornix::String16("counter"), vornix::sp<CounterService>::make());
      status != vornix::OK) {
    return fail("cannot register \"counter\"", status);
  }
  const vornix::status_t status = runtime.run();  // until SIGTERM or SIGINT
  return status == vornix::OK ? 0 : fail("serving stopped", status);
}
