// Runs of the built programs under valgrind's memcheck, for the Valgrind*
// tests. A run passes when valgrind reports no error and no definite or
// indirect leak (--error-exitcode, --errors-for-leak-kinds).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <sstream>

#include "Harness.h"
#include "Support.h"

namespace vornix::e2e::reliability {

inline constexpr milliseconds kValgrindBound{50000};

// Empty when valgrind cannot be used: not installed, or the binaries are
// built with AddressSanitizer, which valgrind cannot run.
inline std::string findValgrind() {
  if (kAddressSanitized) return {};
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    std::string candidate = (folder.empty() ? "." : folder) + "/valgrind";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

inline std::vector<std::string> memcheck(const std::string& log, const std::string& program,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> argv{"--error-exitcode=99",
                                "--leak-check=full",
                                "--errors-for-leak-kinds=definite,indirect",
                                "--show-leak-kinds=definite,indirect",
                                "--log-file=" + log,
                                program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Its process ends inside every call: the caller's call fails with DEAD_OBJECT.
class DyingService : public LocalBinder {
 public:
  DyingService() : LocalBinder(String16("vornix.test.IDying")) {}

 protected:
  status_t onTransact(uint32_t, const Parcel&, Parcel*, const Caller&) override { ::_exit(0); }
};

// One run of the tool: its arguments and the exit status it must have.
struct ToolRun {
  const char* name;
  std::vector<std::string> args;
  int exitStatus;
  bool withManager = true;
  bool dyingService = false;
};

inline void PrintTo(const ToolRun& run, std::ostream* os) { *os << run.name; }

// Runs the tool under memcheck against a fresh platform with the demo
// services (and a dying service when asked), then without valgrind, and
// compares.
inline void checkUnderValgrind(const ToolRun& run) {
  const std::string valgrind = findValgrind();
  if (valgrind.empty()) GTEST_SKIP() << "valgrind is not installed, or this build is sanitized";
  Platform platform;
  ASSERT_TRUE(platform.ready()) << platform.error();
  ASSERT_TRUE(platform.startServices({}, {"echo", "math", "blank"})) << platform.error();
  Forked dying;
  if (run.dyingService) {
    ASSERT_TRUE(startHost(dying, platform.socketPath(), {{"dying", sp<DyingService>::make()}}));
  }
  const std::string environment =
      run.withManager ? platform.environment()
                      : "VORNIX_SERVICE_MANAGER=" + platform.dir() + "/nothing-here.sock";
  const std::string log = platform.dir() + "/valgrind.out";
  const Outcome checked = runProgram(valgrind, "valgrind", memcheck(log, VORNIX_BIN, run.args),
                                     {environment}, kValgrindBound);
  EXPECT_FALSE(checked.timedOut);
  EXPECT_NE(checked.exitStatus, 99) << "valgrind found errors:\n" << readFile(log);
  EXPECT_EQ(checked.exitStatus, run.exitStatus) << testing::PrintToString(checked) << readFile(log);

  if (!run.dyingService) {
    // The same run without valgrind says the same.
    const Outcome plain = runProgram(VORNIX_BIN, "vornix", run.args, {environment});
    EXPECT_EQ(checked.out, plain.out);
    EXPECT_EQ(checked.err, plain.err);
    EXPECT_EQ(plain.exitStatus, run.exitStatus);
  } else {
    EXPECT_EQ(checked.err, "vornix: Transaction failed: DEAD_OBJECT\n");
  }
}

}  // namespace vornix::e2e::reliability
