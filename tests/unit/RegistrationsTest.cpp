/*
 * Tests Registrations, which keeps every name registered with the manager and follows the
 * connection those registrations went over. A table of cases drives it through registered, lost
 * and retried events while a fake clock advances. After each step the test checks the watched
 * connection, the time until the next retry, whether that retry is due, and whether one is
 * pending. The cases fix the schedule: the first retry comes 50 ms after a loss, each failed
 * attempt doubles the wait up to 2 s, and a successful attempt watches its connection and stops
 * retrying.
 */
#include "Registrations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vornix {
namespace {

using std::chrono::milliseconds;

// Two distinct connection identities; they are never dereferenced.
const int kFirst = 0, kSecond = 0;
const Registrations::Connection A = &kFirst;
const Registrations::Connection B = &kSecond;
// As an expected watched value, kNone means no connection is watched; as the connection of an
// event, it means that connection was already gone.
const Registrations::Connection kNone = nullptr;

enum class Event { kRegistered, kLost, kRetried, kWait };

// One event, followed by the state expected right after it; an untilDue of -1 means no retry is
// scheduled, and the loop also takes it to mean retrying() is false.
struct Step {
  Event event;
  Registrations::Connection over = nullptr;  // kRegistered, kRetried
  int waitMs = 0;                            // kWait
  // Expected afterwards.
  Registrations::Connection watched = nullptr;
  int untilDue = -1;
  bool due = false;
};

Step registered(Registrations::Connection over, Registrations::Connection watched, int untilDue) {
  return {Event::kRegistered, over, 0, watched, untilDue, false};
}
// A loss is expected to stop watching and to schedule a retry, by default 50 ms ahead.
Step lost(int untilDue = 50) { return {Event::kLost, nullptr, 0, nullptr, untilDue, false}; }
Step retried(Registrations::Connection over, Registrations::Connection watched, int untilDue) {
  return {Event::kRetried, over, 0, watched, untilDue, false};
}
// Only advances the fake clock, and untilDue is measured from the new time: waiting 49 ms after a
// loss leaves 1 ms, and one more ms makes the retry due.
Step wait(int ms, Registrations::Connection watched, int untilDue, bool due) {
  return {Event::kWait, nullptr, ms, watched, untilDue, due};
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(Registrations, FollowTheManagerConnectionAndBackOff) {
  const std::vector<Case> cases = {
      {"the first registration watches its connection", {registered(A, A, -1)}},
      {"names over one connection keep it watched", {registered(A, A, -1), registered(A, A, -1)}},
      {"names over two connections are all registered again",
       {registered(A, A, -1), registered(B, kNone, 50)}},
      {"a registration whose connection is gone already", {registered(kNone, kNone, 50)}},
      {"a loss retries after 50 ms, not before",
       {registered(A, A, -1), lost(), wait(49, kNone, 1, false), wait(1, kNone, 0, true)}},
      {"failed attempts double the wait up to 2 s",
       {registered(A, A, -1), lost(), retried(kNone, kNone, 100), retried(kNone, kNone, 200),
        retried(kNone, kNone, 400), retried(kNone, kNone, 800), retried(kNone, kNone, 1600),
        retried(kNone, kNone, 2000), retried(kNone, kNone, 2000)}},
      {"a successful attempt watches its connection and rests",
       {registered(A, A, -1), lost(), wait(50, kNone, 0, true), retried(B, B, -1),
        wait(5000, B, -1, false)}},
      {"a loss after a recovery starts again at 50 ms",
       {registered(A, A, -1), lost(), retried(kNone, kNone, 100), retried(B, B, -1), lost(50)}},
      {"a registration while a retry is pending leaves it pending",
       {registered(A, A, -1), lost(), wait(20, kNone, 30, false), registered(B, kNone, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Registrations::Clock::time_point now{};
    // The clock lambda reads now by reference, so kWait steps move the time that Registrations
    // sees.
    Registrations registrations([&now] { return now; });
    // Every kRegistered step registers the name "n" with this one binder; only the connection
    // differs between steps.
    sp<LocalBinder> service = sp<LocalBinder>::make(String16("x.IService"));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (step.event) {
        case Event::kRegistered: registrations.registered(String16("n"), service, step.over); break;
        case Event::kLost: registrations.lost(); break;
        case Event::kRetried: registrations.retried(step.over); break;
        case Event::kWait: now += milliseconds(step.waitMs); break;
      }
      EXPECT_EQ(registrations.watched(), step.watched);
      const std::optional<Registrations::Clock::time_point> due = registrations.dueAt();
      // A missing dueAt maps to -1 so one comparison covers both cases; for example, a loss at
      // time 0 followed by a 20 ms wait leaves the due point 30 ms ahead.
      EXPECT_EQ(due ? std::chrono::duration_cast<milliseconds>(*due - now).count() : -1,
                step.untilDue);
      EXPECT_EQ(registrations.due(), step.due);
      EXPECT_EQ(registrations.retrying(), step.untilDue >= 0);
    }
  }
}

// Names stay in the order they were registered, each with its binder, even when they came over
// different connections.
TEST(Registrations, KeepEveryNameForRegisteringAgain) {
  Registrations registrations;
  sp<LocalBinder> one = sp<LocalBinder>::make(String16("x.IOne"));
  registrations.registered(String16("a"), one, A);
  registrations.registered(String16("b"), one, B);
  ASSERT_EQ(registrations.services().size(), 2u);
  EXPECT_EQ(registrations.services()[1].first, String16("b"));
  EXPECT_EQ(registrations.services()[1].second, sp<LocalBinder>(one));
}

}  // namespace
}  // namespace vornix
