// What the end-to-end tests expect of a tool run, the texts the tool prints
// whatever it is asked, and the fixtures that hand a test a platform: a
// fresh one per test, or one with the demo services shared by all the rows
// of a table whose runs only read from it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "vornix/Parcel.h"

namespace vornix::test {

// What a run is expected to give, compared as a whole so that a failure
// shows all three.
struct Expected {
  std::string out;
  std::string err;
  int exitStatus = 0;
};
// Adds a gtest failure naming what differs.
void expectOutcome(const Outcome& actual, const Expected& expected);

// One row of a table that runs a program with `args` and expects an outcome.
struct CommandRow {
  const char* name;
  std::vector<std::string> args;
  Expected expected;
};
inline void PrintTo(const CommandRow& value, std::ostream* os) { *os << value.name; }

// The text Parcel::print gives for `parcel`.
std::string printed(const Parcel& parcel);
// What "vornix call" prints for a reply parcel.
std::string resultLine(const Parcel& reply);

// The tool's usage text.
extern const char* const kUsage;
// What every command says when there is no service manager.
inline constexpr char kNoManager[] = "vornix: Unable to get default service manager!\n";

// A fresh platform per test.
class PlatformTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform.ready()) << platform.error(); }
  Platform platform;
};

// The demo services (echo, math, blank) on a fresh platform.
std::unique_ptr<Platform> demoPlatform();

// One platform for all the rows of a table. With `kDemo` the demo services
// run on it throughout, and the rows must leave the registry as they found
// it; without, each row starts hosts of its own, stopped when it ends.
template <typename Row, bool kDemo = true>
class SharedPlatformTest : public testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() { shared_ = kDemo ? demoPlatform() : std::make_unique<Platform>(); }
  static void TearDownTestSuite() { shared_.reset(); }
  void SetUp() override { ASSERT_TRUE(shared_->ready()) << shared_->error(); }
  void TearDown() override {
    if (!kDemo) shared_->stopServices();
  }
  static Platform& platform() { return *shared_; }

 private:
  // gtest's way to share a fixture between the tests of a suite.
  inline static std::unique_ptr<Platform> shared_;
};

}  // namespace vornix::test
