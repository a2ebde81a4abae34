// The tool against root's service manager and demo host, where the tool,
// the host or both daemons run in namespaces of their own or behind a
// hidden /proc: one row a topology, each checking `vornix list` and one
// `vornix call`, then that root's own listing is still right. Needs root
// (namespaces, mounts, another uid); skipped otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Expect.h"
#include "Sandbox.h"
#include "Wire.h"

namespace vornix::test {
namespace {

const std::string kListing =
    "Found 3 services:\n0\tblank: []\n1\techo: [vornix.demo.IEcho]\n2\tmath: [vornix.demo.IMath]\n";
const std::vector<std::string> kCall = {"call", "math", "1", "i32", "40", "i32", "2"};

std::string sum() {
  Parcel reply;
  reply.writeInt32(42);
  return resultLine(reply);
}

// Runs `vornix ARGS` through the shell text `client`, in which "$@" is the
// tool and its arguments, against the manager at `socketPath`.
Outcome runClient(const std::string& client, const std::string& tool, const std::string& socketPath,
                  const std::vector<std::string>& args) {
  Command shell{
      "/bin/sh", {"-c", client, "sh", tool}, {"VORNIX_SERVICE_MANAGER=" + socketPath}, "vornix"};
  shell.args.insert(shell.args.end(), args.begin(), args.end());
  return runProgram(shell);
}

// Where the row's daemons are: the platform's own, or a pair of its own.
struct Daemons {
  Platform& platform;
  std::vector<Child>& extra;
  // The manager's socket as the tool reaches it.
  std::string socketPath;
};

using Start = std::function<std::string(Daemons&)>;

// The platform's manager and a demo host started through `wrapper` (an
// argument list put before the host program).
Start hostThrough(std::vector<std::string> wrapper) {
  return [wrapper](Daemons& d) -> std::string {
    std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
    args.push_back(VORNIX_DEMO_BIN);
    if (!d.platform.startServices(args, {"echo", "math", "blank"}, wrapper.front())) {
      return d.platform.error();
    }
    d.socketPath = d.platform.socketPath();
    return "";
  };
}

// A manager and a host of their own in a private mount namespace, on a
// tmpfs only that namespace sees; the tool reaches the socket through the
// manager's /proc/PID/root.
std::string privateMountNamespace(Daemons& d) {
  const std::string folder = d.platform.path("private");
  if (::mkdir(folder.c_str(), 0755) != 0) return "cannot make " + folder;
  const std::string socket = folder + "/sm.sock";
  d.extra.reserve(d.extra.size() + 2);  // the references below stay valid
  Child& manager = d.extra.emplace_back();
  const std::string script = "mount -t tmpfs -o mode=0755 vornix-private \"$0\" && exec \"$@\"";
  if (!manager.spawn({"/usr/bin/unshare",
                      {"--mount", "--propagation", "private", "/bin/sh", "-c", script, folder,
                       VORNIX_SERVICEMANAGER_BIN, "--socket", socket},
                      {},
                      "vornix-servicemanager"},
                     d.platform.path("private-manager.log"))) {
    return "cannot start the manager";
  }
  // The same pid all along: unshare and the shell exec what follows them.
  const std::string outside = "/proc/" + std::to_string(manager.pid()) + "/root" + socket;
  if (!eventually([&] { return isRegistered(outside, "none", milliseconds{200}).has_value(); },
                  kStartTimeout)) {
    return "the manager in its namespace did not answer";
  }
  Child& host = d.extra.emplace_back();
  if (!host.spawn({"/usr/bin/nsenter",
                   {"--mount", "--target", std::to_string(manager.pid()), VORNIX_DEMO_BIN},
                   {"VORNIX_SERVICE_MANAGER=" + socket},
                   "vornix-demo-services"},
                  d.platform.path("private-host.log"))) {
    return "cannot start the host";
  }
  if (!waitForName(outside, "blank", true)) return "the host in the namespace did not register";
  d.socketPath = outside;
  return "";
}

struct Topology {
  const char* name;
  Start start;
  // The shell text the tool runs in; "$@" is the tool and its arguments.
  std::string client;
  // What list and the call write on standard error; both exit 10 when they
  // write anything, and print nothing then.
  std::string failure;
};

const std::string kPlain = "exec \"$@\"";
const Start kPlainHost = hostThrough({"/usr/bin/env"});

const Topology kTopologies[] = {
    {"a client of uid 65534 with /proc mounted hidepid=2", kPlainHost,
     "exec unshare --mount --propagation private /bin/sh -c 'mount -t proc -o hidepid=2 proc "
     "/proc && exec setpriv --reuid 65534 --regid 65534 --clear-groups \"$@\"' sh \"$@\"",
     ""},
    {"a client in its own network, pid and user namespace", kPlainHost,
     "exec unshare --user --map-root-user --net --pid --fork --mount --mount-proc \"$@\"", ""},
    {"a host in its own network namespace", hostThrough({"/usr/bin/unshare", "--net"}), kPlain, ""},
    {"a host in its own pid namespace",
     hostThrough(
         {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--mount", "--mount-proc"}),
     kPlain, ""},
    {"a manager and a host in a private mount namespace", privateMountNamespace, kPlain, ""},
    {"standard output closed", kPlainHost, "exec \"$@\" >&-",
     "vornix: Write error: Bad file descriptor\n"},
    {"standard error closed", kPlainHost, "exec \"$@\" 2>&-", ""},
};

TEST(Topology, EveryServiceIsReachedThroughTheManagersSocketAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for namespaces, mounts and another uid";
  for (const Topology& row : kTopologies) {
    SCOPED_TRACE(row.name);
    Platform platform;
    ASSERT_TRUE(platform.ready()) << platform.error();
    // For the client of another uid: the folder, and a copy of the tool
    // that uid may run wherever the build is.
    ASSERT_EQ(::chmod(platform.dir().c_str(), 0755), 0);
    const std::string tool = platform.path("vornix");
    std::error_code error;
    ASSERT_TRUE(std::filesystem::copy_file(VORNIX_BIN, tool, error)) << error.message();
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    std::vector<Child> extra;
    Daemons daemons{platform, extra, {}};
    ASSERT_EQ(row.start(daemons), "") << platform.logs();

    const int exitStatus = row.failure.empty() ? 0 : 10;
    const Outcome listed = runClient(row.client, tool, daemons.socketPath, {"list"});
    EXPECT_EQ(listed.out, row.failure.empty() ? kListing : "") << testing::PrintToString(listed);
    EXPECT_EQ(listed.err, row.failure);
    EXPECT_EQ(listed.exitStatus, exitStatus);
    const Outcome called = runClient(row.client, tool, daemons.socketPath, kCall);
    EXPECT_EQ(called.out, row.failure.empty() ? sum() : "") << testing::PrintToString(called);
    EXPECT_EQ(called.err, row.failure);
    EXPECT_EQ(called.exitStatus, exitStatus);

    // Nothing the row did reached the manager as stray bytes.
    const Outcome after = runTool(platform.dir(), daemons.socketPath, {"list"});
    EXPECT_EQ(after.out, kListing) << platform.logs();
  }
}

}  // namespace
}  // namespace vornix::test
