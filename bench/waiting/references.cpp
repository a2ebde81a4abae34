// A host that hands a client many references at once, and the client that
// takes them: what the client's descriptors come to while it holds them, and
// after their host has died.
//
//   vornix-bench-references host NAME COUNT
//     Registers NAME, whose code 1 answers COUNT references to COUNT objects
//     of this process; each object answers code 1 with its index. Serves
//     until killed.
//   vornix-bench-references client NAME
//     With at most 1,024 descriptors: looks NAME up, takes its references,
//     calls each once and watches the first for the death of its process.
//     Prints "references R failed F before B sockets S held H sockets T": how
//     many came, how many calls failed, and the descriptors (and of them the
//     sockets) open before the lookup of NAME and while the references are
//     held. Then waits up to 60 s for the host to die and prints "after A
//     sockets U", the same one second after the death notice, the references
//     still held. The first recipient starts the process's death watcher,
//     whose own two descriptors are not a peer's. Exits 1 when something could
//     not be done, 0 otherwise.
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vornix/IBinder.h>
#include <vornix/IServiceManager.h>
#include <vornix/LocalBinder.h>
#include <vornix/Parcel.h>
#include <vornix/RefBase.h>
#include <vornix/ServiceRuntime.h>
#include <vornix/Status.h>
#include <vornix/String16.h>

namespace {

using vornix::sp;

constexpr char kName[] = "vornix-bench-references";
constexpr char kDescriptor[] = "vornix.bench.IReferences";

class Endpoint : public vornix::LocalBinder {
 public:
  explicit Endpoint(int32_t index) : LocalBinder(vornix::String16(kDescriptor)), index_(index) {}

 protected:
  vornix::status_t onTransact(uint32_t code, const vornix::Parcel&, vornix::Parcel* reply,
                              const vornix::Caller&) override {
    if (code != 1) return vornix::UNKNOWN_TRANSACTION;
    return reply->writeInt32(index_);
  }

 private:
  const int32_t index_;
};

// Answers code 1 with a reference to every endpoint it holds.
class Handout : public vornix::LocalBinder {
 public:
  explicit Handout(size_t count) : LocalBinder(vornix::String16(kDescriptor)) {
    for (size_t i = 0; i < count; ++i) {
      endpoints_.push_back(sp<Endpoint>::make(static_cast<int32_t>(i)));
    }
  }

 protected:
  vornix::status_t onTransact(uint32_t code, const vornix::Parcel&, vornix::Parcel* reply,
                              const vornix::Caller&) override {
    if (code != 1) return vornix::UNKNOWN_TRANSACTION;
    reply->writeInt32(static_cast<int32_t>(endpoints_.size()));
    for (const sp<Endpoint>& endpoint : endpoints_) reply->writeStrongBinder(endpoint);
    return reply->writeError();
  }

 private:
  std::vector<sp<Endpoint>> endpoints_;
};

// Hears of the host's death once.
class Death : public vornix::DeathRecipient {
 public:
  void onBinderDied(const sp<vornix::IBinder>&) override {
    std::lock_guard lock(mutex_);
    died_ = true;
    changed_.notify_all();
  }
  bool waitFor(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return died_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool died_ = false;
};

int fail(const std::string& what, vornix::status_t status) {
  std::fprintf(stderr, "%s: %s: %s\n", kName, what.c_str(), vornix::statusToString(status));
  return 1;
}

// The descriptors this process has open, and how many of them are sockets
// (connections, where descriptors held for peers are); -1 when /proc does
// not say.
struct Descriptors {
  int all = -1;
  int sockets = -1;
};

Descriptors openDescriptors() {
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return {};
  Descriptors counted{0, 0};
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    ++counted.all;
    counted.sockets += length > 0 && std::string_view(target).starts_with("socket:");
  }
  closedir(folder);
  --counted.all;  // the folder's own descriptor
  return counted;
}

int host(const std::string& name, size_t count) {
  vornix::ServiceRuntime runtime;
  if (vornix::status_t status = runtime.start({}); status != vornix::OK) {
    return fail("cannot start the runtime", status);
  }
  if (vornix::status_t status =
          runtime.addService(vornix::String16(name.c_str()), sp<Handout>::make(count));
      status != vornix::OK) {
    return fail("cannot register " + name, status);
  }
  const vornix::status_t status = runtime.run();
  return status == vornix::OK ? 0 : fail("serving stopped", status);
}

int client(const std::string& name) {
  // As a process started with the usual soft limit would have it.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("getrlimit", vornix::UNKNOWN_ERROR);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("setrlimit", vornix::UNKNOWN_ERROR);

  const sp<vornix::IServiceManager> manager = vornix::defaultServiceManager();
  if (!manager) return fail("no service manager", vornix::DEAD_OBJECT);
  // The manager's own connection is open before the first count.
  sp<vornix::IBinder> none;
  if (vornix::status_t status =
          manager->lookupService(vornix::String16("vornix.bench.none"), &none);
      status != vornix::OK) {
    return fail("the service manager failed", status);
  }
  const Descriptors before = openDescriptors();

  sp<vornix::IBinder> handout;
  if (vornix::status_t status = manager->lookupService(vornix::String16(name.c_str()), &handout);
      status != vornix::OK || !handout) {
    return fail("cannot look up " + name, status == vornix::OK ? vornix::NAME_NOT_FOUND : status);
  }
  vornix::Parcel request, reply;
  if (vornix::status_t status = handout->sendTransaction(1, request, &reply, 0);
      status != vornix::OK) {
    return fail("the host failed to hand out references", status);
  }
  int32_t count = 0;
  if (reply.readInt32(&count) != vornix::OK || count < 1) {
    return fail("the host's answer holds no references", vornix::BAD_VALUE);
  }
  std::vector<sp<vornix::IBinder>> references;
  size_t failed = 0;
  for (int32_t i = 0; i < count; ++i) {
    sp<vornix::IBinder> reference;
    if (reply.readStrongBinder(&reference) != vornix::OK || !reference) {
      return fail("reference " + std::to_string(i) + " does not read", vornix::BAD_VALUE);
    }
    vornix::Parcel empty, answer;
    int32_t index = -1;
    failed += reference->sendTransaction(1, empty, &answer, 0) != vornix::OK ||
              answer.readInt32(&index) != vornix::OK || index != i;
    references.push_back(std::move(reference));
  }
  const sp<Death> death = sp<Death>::make();
  if (vornix::status_t status = references.front()->addDeathRecipient(death);
      status != vornix::OK) {
    return fail("cannot watch the host", status);
  }
  const Descriptors held = openDescriptors();
  std::printf("references %d failed %zu before %d sockets %d held %d sockets %d\n", count, failed,
              before.all, before.sockets, held.all, held.sockets);
  std::fflush(stdout);
  if (!death->waitFor(std::chrono::seconds(60))) {
    return fail("the host did not die within 60 s", vornix::TIMED_OUT);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Descriptors after = openDescriptors();
  std::printf("after %d sockets %d\n", after.all, after.sockets);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "Usage: %s host NAME COUNT\n"
               "       %s client NAME\n",
               kName, kName);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "host") {
    char* end = nullptr;
    const unsigned long count = std::strtoul(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0' || count < 1 || count > 100000) return usage();
    return host(argv[2], count);
  }
  if (argc == 3 && std::string(argv[1]) == "client") return client(argv[2]);
  return usage();
}
