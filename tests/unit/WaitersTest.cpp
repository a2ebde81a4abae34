/*
 * Drives a Waiters object through table-driven cases. Each case is a list of steps that add a
 * waiter, announce a registration, move the clock or drop a connection. Each step's returned
 * connection ids are compared with the ids it expects. After the last step, the count left and the
 * presence of a next deadline are checked together.
 */
#include "Waiters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornix {
namespace {

using std::chrono::milliseconds;
using Ids = std::vector<uint64_t>;

// The service manager's waiters: woken by their name, expired by their
// deadline, forgotten with their connection; each answered once.
TEST(Waiters, WakeOnTheirNameOrExpireOnce) {
  // A zero time point is the epoch, and every deadline and every "now" is an offset in
  // milliseconds from it, so the table holds plain integers.
  const Waiters::Clock::time_point t0{};
  struct Step {
    enum Kind { kAdd, kRegistered, kExpired, kDrop } kind;
    std::string name;
    uint64_t connection;
    int ms;  // kAdd: the deadline; kExpired: now
    Ids answered;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // The count of waiters after the last step; nextDeadline must have a value exactly when this
    // is nonzero.
    size_t left;
  };
  // In the second case, expiring at 99 answers nothing and at 100 answers connection 1, so a
  // deadline equal to now counts as passed.
  const std::vector<Case> cases = {
      {"a registration wakes every waiter of its name only",
       {{Step::kAdd, "a", 1, 100, {}},
        {Step::kAdd, "a", 2, 200, {}},
        {Step::kAdd, "b", 3, 100, {}},
        {Step::kRegistered, "a", 0, 0, {1, 2}},
        {Step::kRegistered, "a", 0, 0, {}}},
       1},
      {"deadlines expire in order, each once",
       {{Step::kAdd, "a", 1, 100, {}},
        {Step::kAdd, "a", 2, 300, {}},
        {Step::kExpired, "", 0, 99, {}},
        {Step::kExpired, "", 0, 100, {1}},
        {Step::kExpired, "", 0, 1000, {2}},
        {Step::kRegistered, "a", 0, 0, {}}},
       0},
      {"a closed connection waits no more",
       {{Step::kAdd, "a", 1, 100, {}},
        {Step::kDrop, "", 1, 0, {}},
        {Step::kRegistered, "a", 0, 0, {}},
        {Step::kExpired, "", 0, 1000, {}}},
       0},
      {"a connection's new wait replaces its old one",
       {{Step::kAdd, "a", 1, 100, {}},
        {Step::kAdd, "b", 1, 500, {}},
        {Step::kRegistered, "a", 0, 0, {}},
        {Step::kExpired, "", 0, 200, {}},
        {Step::kRegistered, "b", 0, 0, {1}}},
       0},
  };
  for (const Case& c : cases) {
    // Labels failures with the case name, since every case runs in this one test body.
    SCOPED_TRACE(c.name);
    Waiters waiters;
    for (const Step& step : c.steps) {
      // Reset for each step, so kAdd and kDrop, which return nothing, are held to an empty
      // expected list.
      Ids answered;
      switch (step.kind) {
        case Step::kAdd: waiters.add(step.name, step.connection, t0 + milliseconds(step.ms)); break;
        case Step::kRegistered: answered = waiters.registered(step.name); break;
        case Step::kExpired: answered = waiters.expired(t0 + milliseconds(step.ms)); break;
        case Step::kDrop: waiters.dropConnection(step.connection); break;
      }
      EXPECT_EQ(answered, step.answered);
    }
    EXPECT_EQ(waiters.size(), c.left);
    EXPECT_EQ(waiters.nextDeadline().has_value(), c.left != 0);
  }
}

}  // namespace
}  // namespace vornix
