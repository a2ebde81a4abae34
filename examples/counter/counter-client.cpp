// counter-client: adds 1 to the counter every 100 ms until it has made N
// calls (default 20), and carries on when the service's process is
// restarted: it waits for the service instead of polling, hears of the
// process's death from the platform, and looks the name up again.
//
//   counter-client [N]
//
// Exit status: 0 once N calls succeeded; 1 when the service did not come
// (back) within 10 s.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <vornix/IBinder.h>
#include <vornix/IServiceManager.h>
#include <vornix/Parcel.h>
#include <vornix/RefBase.h>
#include <vornix/Status.h>
#include <vornix/String16.h>

namespace {

using namespace std::chrono_literals;

// Told on the platform's own thread when the service's process goes: it only
// raises a flag for the calling loop to see.
class Lost : public vornix::DeathRecipient {
 public:
  void onBinderDied(const vornix::sp<vornix::IBinder>&) override { gone_ = true; }
  bool gone() const { return gone_; }

 private:
  std::atomic<bool> gone_{false};
};

// The service once it is registered, with a recipient for its death.
struct Connected {
  vornix::sp<vornix::IBinder> service;
  vornix::sp<Lost> lost;
};

bool connect(vornix::IServiceManager& manager, Connected* connected) {
  vornix::sp<vornix::IBinder> service;
  const vornix::status_t status =
      manager.waitForService(vornix::String16("counter"), 10s, &service);
  if (status != vornix::OK || !service) {
    std::fprintf(
        stderr, "counter-client: no counter service: %s\n",
        status == vornix::OK ? "not registered within 10 s" : vornix::statusToString(status));
    return false;
  }
  connected->lost = vornix::sp<Lost>::make();
  // A service that is already gone is reported at once, through the same flag.
  service->addDeathRecipient(connected->lost);
  connected->service = service;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20;
  // Each line as it happens, also when the output is a file or a pipe.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  vornix::sp<vornix::IServiceManager> manager = vornix::defaultServiceManager();
  if (!manager) {
    std::fprintf(stderr, "counter-client: no service manager\n");
    return 1;
  }
  Connected connected;
  if (!connect(*manager, &connected)) return 1;
  std::printf("connected\n");
  for (int done = 0; done < calls;) {
    if (connected.lost->gone()) {
      std::printf("service died; waiting for it\n");
      // The old registration went with the process; wait for the new one.
      if (!connect(*manager, &connected)) return 1;
      std::printf("reconnected\n");
    }
    vornix::Parcel request, reply;
    request.writeInterfaceToken(vornix::String16("example.ICounter"));
    request.writeInt32(1);
    if (connected.service->sendTransaction(1, request, &reply, 0) == vornix::OK) {
      std::printf("total %d\n", reply.readInt32());
      ++done;
    }
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}
