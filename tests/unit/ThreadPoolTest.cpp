#include "ThreadPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vornix {
namespace {

// A gate the test opens: tasks that wait at it are "running" until then.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (at most 10 s) until `count` tasks stand at the gate.
  bool reached(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// The pool's shutdown: what runs, what is dropped, what is refused.
TEST(ThreadPool, StopsAfterRunningTasksAndDropsQueuedOnes) {
  struct Case {
    const char* name;
    size_t threads;
    int blocking;  // tasks that hold their thread until stop() is under way
    int queued;    // tasks submitted behind them
    int ran;
    size_t dropped;
  };
  const std::vector<Case> cases = {
      {"idle pool", 2, 0, 0, 0, 0},
      {"every thread busy, more queued", 2, 2, 3, 2, 3},
      {"one thread, its task running, one queued", 1, 1, 1, 1, 1},
      {"a free thread takes the queued task", 3, 1, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadPool pool;
    ASSERT_EQ(pool.start(c.threads), OK);
    EXPECT_EQ(pool.state(), ThreadPool::State::kRunning);
    Gate gate;
    std::atomic<int> ran{0};
    for (int i = 0; i < c.blocking; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        gate.wait();
        ++ran;
      }));
    }
    ASSERT_TRUE(gate.reached(c.blocking));
    Gate second;
    for (int i = 0; i < c.queued; ++i) {
      ASSERT_TRUE(pool.submit([&] {
        ++ran;
        second.wait();
      }));
    }
    const int freeThreads = static_cast<int>(c.threads) - c.blocking;
    ASSERT_TRUE(second.reached(std::min(freeThreads, c.queued)));
    std::thread opener([&] {
      // stop() waits for the running tasks; they end once it is under way.
      while (pool.state() == ThreadPool::State::kRunning) std::this_thread::yield();
      gate.open();
      second.open();
    });
    pool.stop();
    opener.join();
    EXPECT_EQ(pool.state(), ThreadPool::State::kStopped);
    EXPECT_EQ(ran.load(), c.ran);
    EXPECT_EQ(pool.dropped(), c.dropped);
    EXPECT_FALSE(pool.submit([&] { ++ran; })) << "a stopped pool takes nothing";
    pool.stop();  // again: nothing happens
    EXPECT_EQ(ran.load(), c.ran);
  }
}

TEST(ThreadPool, StartsOnceAndAStoppedPoolStaysStopped) {
  ThreadPool never;
  never.stop();
  EXPECT_EQ(never.state(), ThreadPool::State::kStopped);
  EXPECT_FALSE(never.submit([] {}));
  EXPECT_EQ(never.start(1), INVALID_OPERATION);
  ThreadPool pool;
  ASSERT_EQ(pool.start(1), OK);
  EXPECT_EQ(pool.start(1), INVALID_OPERATION);
}

}  // namespace
}  // namespace vornix
