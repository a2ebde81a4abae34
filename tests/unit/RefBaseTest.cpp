/*
 * Checks the strong count that sp keeps on RefBase objects: copies, moves, reassignment,
 * self-assignment, upcasts, adopting a raw pointer, nulls and concurrent copying. Each test builds
 * a Tracked object whose destructor bumps an int owned by the test. A test can then check
 * getStrongCount and also that the object is destroyed exactly once, when the last sp lets go.
 */
#include "vornix/RefBase.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vornix {
namespace {

// Records its destruction in an int owned by the test, which must outlive the object; reading that
// int shows whether, and how often, the last release destroyed it.
class Tracked : public RefBase {
 public:
  explicit Tracked(int* destroyed) : destroyed_(destroyed) {}
  ~Tracked() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// Adds only a distinct type, so one object can be held as sp<Derived>, sp<Tracked> and sp<RefBase>
// at once.
class Derived : public Tracked {
 public:
  using Tracked::Tracked;
};

TEST(RefBaseTest, CopiesCountAndLastReleaseDestroysOnce) {
  int destroyed = 0;
  {
    sp<Tracked> a = sp<Tracked>::make(&destroyed);
    EXPECT_EQ(a->getStrongCount(), 1);
    {
      sp<Tracked> b = a;
      sp<Tracked> c(b);
      // One reference from make plus the copies b and c gives 3 on the single shared object.
      EXPECT_EQ(a->getStrongCount(), 3);
      EXPECT_TRUE(b == a);
    }
    EXPECT_EQ(a->getStrongCount(), 1);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(RefBaseTest, MovesTransferWithoutCounting) {
  int destroyed = 0;
  sp<Tracked> a = sp<Tracked>::make(&destroyed);
  Tracked* raw = a.get();
  // Moving hands the reference over, so the count stays at 1 and the source becomes null.
  sp<Tracked> b(std::move(a));
  EXPECT_TRUE(a == nullptr);  // NOLINT(bugprone-use-after-move): moved-from is null by contract
  EXPECT_EQ(b.get(), raw);
  EXPECT_EQ(raw->getStrongCount(), 1);
  sp<Tracked> c;
  c = std::move(b);
  EXPECT_TRUE(b == nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(raw->getStrongCount(), 1);
  c.clear();
  EXPECT_EQ(destroyed, 1);
}

TEST(RefBaseTest, ReassignmentReleasesTheOldObject) {
  int first = 0;
  int second = 0;
  sp<Tracked> a = sp<Tracked>::make(&first);
  sp<Tracked> b = sp<Tracked>::make(&second);
  sp<Tracked> keep = b;
  // Taking b's object releases the only reference to the first object, destroying it; the second
  // is now held by a, b and keep, hence 3.
  a = b;
  EXPECT_EQ(first, 1);
  EXPECT_EQ(b->getStrongCount(), 3);
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(second, 0);
  EXPECT_EQ(keep->getStrongCount(), 1);
  keep = sp<Tracked>();
  EXPECT_EQ(second, 1);
}

TEST(RefBaseTest, SelfAssignmentKeepsTheObject) {
  int destroyed = 0;
  sp<Tracked> a = sp<Tracked>::make(&destroyed);
  sp<Tracked>& alias = a;
  // Copying a pointer onto itself must keep the object, so the count stays 1 and nothing is
  // destroyed.
  a = alias;
  EXPECT_EQ(a->getStrongCount(), 1);
  a = std::move(alias);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->getStrongCount(), 1);
  EXPECT_EQ(destroyed, 0);
}

TEST(RefBaseTest, UpcastSharesTheCount) {
  int destroyed = 0;
  sp<Derived> derived = sp<Derived>::make(&destroyed);
  sp<Tracked> base = derived;
  sp<RefBase> root = base;
  // derived, base and root all count on the one object, so any of them reads 3.
  EXPECT_EQ(derived->getStrongCount(), 3);
  derived.clear();
  base.clear();
  EXPECT_EQ(destroyed, 0);
  root.clear();  // destroys through RefBase*, so the dtor must be virtual
  EXPECT_EQ(destroyed, 1);
}

TEST(RefBaseTest, RawPointerAdoptsAsAnotherReference) {
  int destroyed = 0;
  sp<Tracked> a = sp<Tracked>::make(&destroyed);
  // Wrapping the raw pointer joins the object's existing count instead of starting a new one, so
  // clearing a alone leaves the object alive.
  sp<Tracked> b(a.get());
  EXPECT_EQ(a->getStrongCount(), 2);
  a.clear();
  EXPECT_EQ(destroyed, 0);
  b.clear();
  EXPECT_EQ(destroyed, 1);
}

TEST(RefBaseTest, NullIsSafeEverywhere) {
  sp<Tracked> empty;
  sp<Tracked> fromNull(nullptr);
  sp<Tracked> fromRaw(static_cast<Tracked*>(nullptr));
  EXPECT_FALSE(empty);
  EXPECT_TRUE(empty == nullptr);
  EXPECT_TRUE(empty == fromNull);
  sp<Tracked> copy = fromRaw;
  copy.clear();
  sp<RefBase> up = empty;
  EXPECT_TRUE(up == nullptr);
}

TEST(RefBaseTest, ConcurrentCopiesKeepAnExactCount) {
  int destroyed = 0;
  sp<Tracked> shared = sp<Tracked>::make(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each make and drop 20000 pairs of copies; once all have joined, an exact count
    // leaves only shared's reference.
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        sp<Tracked> copy = shared;
        sp<Tracked> second = copy;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared->getStrongCount(), 1);
  shared.clear();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace vornix
