/*
 * Exercises the death-notice bookkeeping of DeathRecipients without real peers: add registers a
 * binder and recipient under a peer and reports whether the peer must now be watched, remove and
 * forget drop entries and report their peer, and died hands back a peer's notices once. Only
 * returned values and notices are checked.
 */
#include "DeathRecipients.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestReference.h"
#include "vornix/LocalBinder.h"

namespace vornix {
namespace {

// A recipient whose callback does nothing, since no notice is delivered here.
class Recipient : public DeathRecipient {
 public:
  void onBinderDied(const sp<IBinder>&) override {}
};

// The bookkeeping of death notices: each recipient told at most once, never
// after it was given up or its binder went; a peer watched while anyone
// waits on it.
TEST(DeathRecipients, TellEachWaitingRecipientOnce) {
  const Peer host = testPeer(1), other = testPeer(2);
  const sp<LocalBinder> b1 = sp<LocalBinder>::make(String16("x.I")),
                        b2 = sp<LocalBinder>::make(String16("x.I"));
  const sp<DeathRecipient> r1 = sp<Recipient>::make(), r2 = sp<Recipient>::make();
  using Added = DeathRecipients::Added;

  DeathRecipients deaths;
  // The first recipient on an unwatched peer asks for watching; the same binder and recipient
  // again is a duplicate, and further pairs join the watch already set up.
  EXPECT_EQ(deaths.add(host, b1.get(), r1), Added::kWatchNow);
  EXPECT_EQ(deaths.add(host, b1.get(), r1), Added::kDuplicate);
  EXPECT_EQ(deaths.add(host, b2.get(), r1), Added::kWatched);
  EXPECT_EQ(deaths.add(host, b1.get(), r2), Added::kWatched);
  EXPECT_EQ(deaths.add(other, b2.get(), r2), Added::kWatched)
      << "a binder has one peer; the first one counts";

  Peer process;
  EXPECT_TRUE(deaths.remove(b1.get(), r2, &process));
  EXPECT_EQ(process, host);
  EXPECT_FALSE(deaths.remove(b1.get(), r2, &process)) << "given up twice";
  EXPECT_TRUE(deaths.watched(host));

  // Three notices remain after r2 left b1: b1 with r1, then b2 with r1 and with r2, in binder
  // order.
  const std::vector<DeathRecipients::Notice> notices = deaths.died(host);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].binder, b1.get());
  EXPECT_EQ(notices[1].binder, b2.get());
  EXPECT_EQ(notices[2].binder, b2.get());
  EXPECT_FALSE(deaths.watched(host));
  EXPECT_TRUE(deaths.died(host).empty()) << "told once";
  EXPECT_FALSE(deaths.remove(b2.get(), r1, &process)) << "already told";
  EXPECT_EQ(deaths.add(host, b1.get(), r1), Added::kWatchNow) << "watched anew, found dead anew";
}

TEST(DeathRecipients, ABinderThatGoesTakesItsRecipients) {
  const Peer host = testPeer(9);
  const sp<LocalBinder> b1 = sp<LocalBinder>::make(String16("x.I")),
                        b2 = sp<LocalBinder>::make(String16("x.I"));
  const sp<DeathRecipient> r = sp<Recipient>::make();
  DeathRecipients deaths;
  deaths.add(host, b1.get(), r);
  deaths.add(host, b2.get(), r);
  Peer process;
  // forget drops every recipient of a binder and returns true only when that leaves nobody waiting
  // on the peer, which it reports through process.
  EXPECT_FALSE(deaths.forget(b1.get(), &process)) << "b2 still waits on the host";
  EXPECT_TRUE(deaths.forget(b2.get(), &process)) << "nobody waits any more";
  EXPECT_EQ(process, host);
  EXPECT_FALSE(deaths.forget(b2.get(), &process));
  EXPECT_TRUE(deaths.died(host).empty());
}

}  // namespace
}  // namespace vornix
