// Who may register: only root and the uid the service manager runs as, and
// no uid may take over or remove a name another uid holds. A refused request
// leaves the registry as it was. And the socket and its folder get the modes
// the manual gives them, whatever the umask. Needs root to act as other
// uids; skipped otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Expect.h"
#include "Probes.h"
#include "Wire.h"
#include "vornix/IServiceManager.h"

namespace vornix::test {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;
// A uid with no account: the kernel's word on who connects is all that counts.
constexpr uid_t kOther = 4321;
constexpr char kIntruder[] = "vornix.test.IIntruder";

enum class Operation { kLookup, kAdd, kRemove, kAddThroughRuntime };

const char* operationName(Operation operation) {
  switch (operation) {
    case Operation::kLookup: return "lookupService";
    case Operation::kAdd: return "addService";
    case Operation::kRemove: return "removeService";
    case Operation::kAddThroughRuntime: return "ServiceRuntime::addService";
  }
  return "?";
}

// One attempt, made from a forked child running as `uid`; the child's exit
// code carries the status: 0 for OK, else 100 + the status's index here.
constexpr status_t kReported[] = {OK, PERMISSION_DENIED, NAME_NOT_FOUND, BAD_VALUE, DEAD_OBJECT};

int report(status_t status) {
  for (size_t i = 0; i < std::size(kReported); ++i) {
    if (kReported[i] == status) return i == 0 ? 0 : 100 + static_cast<int>(i);
  }
  return 99;
}

status_t reported(int exitCode) {
  if (exitCode == 0) return OK;
  if (exitCode > 100 && exitCode < 100 + static_cast<int>(std::size(kReported))) {
    return kReported[exitCode - 100];
  }
  return UNKNOWN_ERROR;
}

status_t attempt(const std::string& socketPath, uid_t uid, Operation operation,
                 const std::string& name) {
  // A process of its own: it changes its uid.
  Child child;
  if (!child.fork([&] {
        if (uid != ::geteuid() && !becomeUser(uid)) return 98;
        ::setenv("VORNIX_SERVICE_MANAGER", socketPath.c_str(), 1);
        ServiceRuntime runtime;
        if (runtime.start({}) != OK) return 97;
        const String16 name16(name.c_str());
        sp<LocalBinder> intruder = sp<EchoService>::make(kIntruder);
        if (operation == Operation::kAddThroughRuntime) {
          return report(runtime.addService(name16, intruder));
        }
        sp<IServiceManager> sm = defaultServiceManager();
        if (!sm) return 96;
        switch (operation) {
          case Operation::kLookup: return report(sm->lookupService(name16) ? OK : NAME_NOT_FOUND);
          case Operation::kAdd: return report(sm->addService(name16, intruder));
          default: return report(sm->removeService(name16));
        }
      })) {
    return UNKNOWN_ERROR;
  }
  return reported(child.wait());
}

struct Attempt {
  uid_t uid;
  Operation operation;
  const char* name;
  status_t expected;
};

void runAttempts(const std::string& socketPath, const std::vector<Attempt>& attempts) {
  for (const Attempt& a : attempts) {
    SCOPED_TRACE("uid " + std::to_string(a.uid) + " " + operationName(a.operation) + " " + a.name);
    EXPECT_STREQ(statusToString(attempt(socketPath, a.uid, a.operation, a.name)),
                 statusToString(a.expected));
  }
}

class ReliabilitySecurity : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other uids";
    ASSERT_TRUE(sandbox_.ready());
  }
  Sandbox sandbox_;
};

TEST_F(ReliabilitySecurity, OtherUidsCannotRegisterTakeOverOrRemove) {
  Platform platform;
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
  const Outcome before = platform.vornix({"list"});
  ASSERT_EQ(before.exitStatus, 0);

  runAttempts(platform.socketPath(),
              {
                  // Reading is open to every uid.
                  {kNobody, Operation::kLookup, "echo", OK},
                  {kOther, Operation::kLookup, "math", OK},
                  {kNobody, Operation::kAddThroughRuntime, "intruder", PERMISSION_DENIED},
                  {kNobody, Operation::kAdd, "intruder", PERMISSION_DENIED},
                  {kNobody, Operation::kAdd, "echo", PERMISSION_DENIED},
                  {kNobody, Operation::kRemove, "echo", PERMISSION_DENIED},
                  {kOther, Operation::kAdd, "math", PERMISSION_DENIED},
                  {kOther, Operation::kRemove, "math", PERMISSION_DENIED},
                  {kOther, Operation::kRemove, "absent", NAME_NOT_FOUND},
              });

  // Unchanged: the same names, answered by the same objects (a taken-over
  // name would report the intruder's descriptor).
  EXPECT_EQ(platform.vornix({"list"}).out, before.out);
  EXPECT_EQ(platform.vornix({"check", "intruder"}).out, "Service intruder: not found\n");
}

TEST_F(ReliabilitySecurity, NamesOfOneUidAreSafeFromEveryOther) {
  // The manager runs as kOther, in a folder of its own.
  const std::string folder = sandbox_.path("run");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);
  Manager::Options options;
  options.settings.uid = kOther;
  Manager manager(folder + "/sm.sock", sandbox_.path("manager.log"), options);
  ASSERT_TRUE(manager.start()) << manager.log();
  ASSERT_EQ(realUid(manager.pid()), kOther);

  // Root's name and the manager's uid's name, each held by a host of its own.
  Child rootHost, userHost;
  ASSERT_TRUE(startHost(rootHost, manager.socketPath(),
                        {{"root-name", sp<EchoService>::make("vornix.test.IRootOwned")}}));
  ASSERT_TRUE(startHost(userHost, manager.socketPath(),
                        {{"user-name", sp<EchoService>::make("vornix.test.IUserOwned")}}, kOther))
      << manager.log();
  const Outcome before = manager.vornix({"list"});
  ASSERT_EQ(before.out, "Found 2 services:\n0\troot-name: [vornix.test.IRootOwned]\n"
                        "1\tuser-name: [vornix.test.IUserOwned]\n");

  runAttempts(manager.socketPath(),
              {
                  {kOther, Operation::kAdd, "root-name", PERMISSION_DENIED},
                  {kOther, Operation::kRemove, "root-name", PERMISSION_DENIED},
                  {kRoot, Operation::kAdd, "user-name", PERMISSION_DENIED},
                  {kRoot, Operation::kRemove, "user-name", PERMISSION_DENIED},
                  {kNobody, Operation::kAdd, "fresh", PERMISSION_DENIED},
                  {kNobody, Operation::kRemove, "user-name", PERMISSION_DENIED},
                  {kNobody, Operation::kRemove, "root-name", PERMISSION_DENIED},
              });
  EXPECT_EQ(manager.vornix({"list"}).out, before.out);

  // Both allowed uids may register new names (each gone again with the
  // process that made it), and each owner may remove its own.
  runAttempts(manager.socketPath(), {
                                        {kOther, Operation::kAddThroughRuntime, "user-fresh", OK},
                                        {kRoot, Operation::kAddThroughRuntime, "root-fresh", OK},
                                        {kOther, Operation::kRemove, "user-name", OK},
                                        {kRoot, Operation::kRemove, "root-name", OK},
                                    });
  EXPECT_TRUE(eventually([&] { return manager.vornix({"list"}).out == "Found 0 services:\n"; },
                         milliseconds{10000}))
      << manager.vornix({"list"}).out;
}

struct ModeCase {
  const char* name;
  mode_t umask;
  int existingFolderMode;  // -1: the folder is missing
  mode_t expectedFolderMode;
};

const ModeCase kModeCases[] = {
    {"missing folder, umask 022", 022, -1, 0755},
    {"missing folder, umask 077", 077, -1, 0755},
    {"missing folder, umask 027", 027, -1, 0755},
    {"existing folder 0700 is left alone", 022, 0700, 0700},
    {"existing folder 0711 is left alone, umask 077", 077, 0711, 0711},
};

// The modes are the same for every uid, but the point of 0666 and 0755 is
// that others can connect: checked by a lookup as nobody.
TEST_F(ReliabilitySecurity, SocketIs0666AndAMissingFolderIsMade0755) {
  for (const ModeCase& c : kModeCases) {
    SCOPED_TRACE(c.name);
    const std::string folder =
        sandbox_.path(std::string("f").append(std::to_string(&c - kModeCases)));
    if (c.existingFolderMode >= 0) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.existingFolderMode)), 0);
    }
    Manager::Options options;
    options.settings.umask = c.umask;
    Manager manager(folder + "/sm.sock", folder + ".log", options);
    ASSERT_TRUE(manager.start()) << manager.log();
    struct stat info;
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, c.expectedFolderMode)
        << std::oct << (info.st_mode & 07777) << " instead of " << c.expectedFolderMode;
    ASSERT_EQ(::lstat(manager.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0666u) << std::oct << (info.st_mode & 07777);

    if ((c.expectedFolderMode & 0001) != 0) {
      EXPECT_STREQ(statusToString(attempt(manager.socketPath(), kNobody, Operation::kLookup, "x")),
                   "NAME_NOT_FOUND")
          << "nobody could not even reach the manager";
    }
  }
}

}  // namespace
}  // namespace vornix::test
