#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

#include "vornix/Status.h"

namespace vornix {

// A fixed number of threads that take tasks in the order they were
// submitted. Its life: running (tasks are taken), stopping (stop() was
// called: no task is taken any more, running ones finish), stopped (every
// thread has ended). Tasks still queued when it stops are dropped, never
// run half: the callers they stood for see their connections close.
//
// Threads are made with the signal mask of the thread that starts the pool.
// Thread-safe, but stop() must not be called from a task.
class ThreadPool {
 public:
  using Task = std::function<void()>;
  enum class State { kIdle, kRunning, kStopping, kStopped };

  ThreadPool() = default;
  ~ThreadPool() { stop(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts `threads` threads (at least one); NO_MEMORY (and no thread left
  // running) when the system refuses one, INVALID_OPERATION when started
  // already.
  status_t start(size_t threads);
  // False when the pool is not running: the task is dropped.
  bool submit(Task task);
  // Waits for running tasks, drops queued ones, joins every thread.
  void stop();

  State state() const;
  // Tasks that were queued when the pool stopped.
  size_t dropped() const;

 private:
  static void* threadMain(void* pool);
  void work();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;
  std::vector<pthread_t> threads_;
  State state_ = State::kIdle;
  size_t dropped_ = 0;
};

}  // namespace vornix
