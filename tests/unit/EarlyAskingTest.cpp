/*
 * Checks the EarlyAsking policy, which grants a fixed window of early asking or none, depending on
 * when the ask comes and on what happened before: answers, missed asks, yields and a crowded
 * machine. The table cases replay events at offsets from a fixed start, then ask for a window at
 * chosen offsets, so all the policy's time is given by the test. The last test checks
 * runnableTasks, which pulls the runnable count out of load-average text.
 */
#include "EarlyAsking.h"

#include <gtest/gtest.h>

#include "CpuLoad.h"

#include <string>
#include <vector>

namespace vornix {
namespace {

using Clock = EarlyAsking::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// One thing that happens to a policy, at a time counted from the start.
struct Event {
  // kShortYield and kLongYield become yields of 2 µs and 3 ms; only the long one is expected to
  // count.
  enum Kind { kAnswered, kMissed, kShortYield, kLongYield, kCrowded } kind;
  milliseconds at;
};

// After `events`, whether a window is granted at each of `asks`.
struct Case {
  const char* name;
  std::vector<Event> events;
  std::vector<std::pair<milliseconds, bool>> asks;
};

TEST(EarlyAskingTest, PausesWhenAskingDoesNotPayAndComesBackWhenItDoes) {
  const milliseconds first = EarlyAsking::kFirstPause;
  const milliseconds crowded = EarlyAsking::kCrowdedPause;
  // Doubling traced: a yield at 0 pauses until first, a second yield at first pauses for 2 × first
  // until 3 × first, so an ask at 2.5 × first is refused and one at 3 × first granted. An answer
  // resets the length to first, and a crowded pause lasts crowded each time without lengthening
  // the next pause for a failing peer.
  const std::vector<Case> cases = {
      {"a fresh policy asks", {}, {{milliseconds(0), true}}},
      {"misses below the limit keep asking",
       {{Event::kMissed, milliseconds(0)},
        {Event::kMissed, milliseconds(1)},
        {Event::kMissed, milliseconds(2)}},
       {{milliseconds(3), true}}},
      {"an answer between misses starts the count again",
       {{Event::kMissed, milliseconds(0)},
        {Event::kMissed, milliseconds(0)},
        {Event::kMissed, milliseconds(0)},
        {Event::kAnswered, milliseconds(0)},
        {Event::kMissed, milliseconds(0)},
        {Event::kMissed, milliseconds(0)},
        {Event::kMissed, milliseconds(0)}},
       {{milliseconds(0), true}}},
      {"a slow peer pauses asking for the first pause",
       {{Event::kMissed, milliseconds(0)},
        {Event::kMissed, milliseconds(0)},
        {Event::kMissed, milliseconds(0)},
        {Event::kMissed, milliseconds(0)}},
       {{milliseconds(1), false}, {first - milliseconds(1), false}, {first, true}}},
      {"failing again after a pause pauses twice as long",
       {{Event::kLongYield, milliseconds(0)}, {Event::kLongYield, first}},
       {{first + first + first / 2, false}, {first + 2 * first, true}}},
      {"a paying window makes the next pause short again",
       {{Event::kLongYield, milliseconds(0)},
        {Event::kAnswered, first},
        {Event::kLongYield, first}},
       {{2 * first - milliseconds(1), false}, {2 * first, true}}},
      {"a yield after which another task ran pauses at once",
       {{Event::kLongYield, milliseconds(0)}},
       {{milliseconds(0), false}, {first, true}}},
      {"a crowded machine pauses asking briefly, however often",
       {{Event::kCrowded, milliseconds(0)}, {Event::kCrowded, crowded}},
       {{2 * crowded - milliseconds(1), false}, {2 * crowded, true}}},
      {"crowding leaves the pause for a failing peer as it was",
       {{Event::kCrowded, milliseconds(0)}, {Event::kLongYield, crowded}},
       {{crowded + first - milliseconds(1), false}, {crowded + first, true}}},
      {"a quick yield changes nothing",
       {{Event::kShortYield, milliseconds(0)}},
       {{milliseconds(0), true}}},
  };
  // A default time point serves as the start; only the offsets of events and asks matter.
  const Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EarlyAsking asking(EarlyAsking::kWindow);
    for (const Event& event : c.events) {
      const Clock::time_point now = start + event.at;
      switch (event.kind) {
        case Event::kAnswered: asking.answered(); break;
        case Event::kMissed: asking.missed(now); break;
        case Event::kShortYield: EXPECT_FALSE(asking.yielded(microseconds(2), now)); break;
        case Event::kLongYield: EXPECT_TRUE(asking.yielded(milliseconds(3), now)); break;
        case Event::kCrowded: asking.crowded(now); break;
      }
    }
    for (const auto& [at, granted] : c.asks) {
      // A granted ask returns the full window passed to the constructor, a refused one zero.
      EXPECT_EQ(asking.window(start + at), granted ? EarlyAsking::kWindow : microseconds(0))
          << "at " << at.count() << " ms";
    }
  }
}

TEST(EarlyAskingTest, ThePauseStopsGrowingAtTheLongest) {
  EarlyAsking asking(EarlyAsking::kWindow);
  Clock::time_point now{};
  // Forty yields, each one longest pause after the last, would double far past the longest; the
  // final yield's pause still ends exactly kLongestPause later.
  for (int i = 0; i < 40; ++i) {
    asking.yielded(milliseconds(3), now);
    now += EarlyAsking::kLongestPause;
  }
  asking.yielded(milliseconds(3), now);
  EXPECT_EQ(asking.window(now + EarlyAsking::kLongestPause - milliseconds(1)), microseconds(0));
  EXPECT_EQ(asking.window(now + EarlyAsking::kLongestPause), EarlyAsking::kWindow);
  // A zero window gives zero even with no pause in force.
  EXPECT_EQ(EarlyAsking(microseconds(0)).window(now), microseconds(0)) << "never asks";
}

TEST(EarlyAskingTest, TheRunnableTasksComeFromTheLoadsFourthField) {
  // The count is the number before the slash in the fourth space-separated field; -1 when that
  // field is missing, has no slash, or holds a non-digit, negative or too large number. A final
  // newline is optional.
  const std::vector<std::pair<const char*, int>> cases = {
      {"0.01 0.66 0.94 1/115 9333\n", 1},
      {"12.50 8.00 4.00 37/2048 1\n", 37},
      {"0.00 0.00 0.00 0/1 1", 0},
      {"", -1},
      {"0.01 0.66 0.94", -1},
      {"0.01 0.66 0.94 ", -1},
      {"0.01 0.66 0.94 7", -1},
      {"0.01 0.66 0.94 x/115 9333", -1},
      {"0.01 0.66 0.94 -3/115 9333", -1},
      {"0.01 0.66 0.94 99999999999/115 9333", -1},
  };
  for (const auto& [text, runnable] : cases) {
    EXPECT_EQ(runnableTasks(text), runnable) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace vornix
