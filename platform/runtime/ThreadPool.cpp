/*
 * Threads enter work() through threadMain and take tasks from one deque guarded by mutex_ and
 * ready_. The state only moves forward, from idle to running to stopping to stopped, so a pool
 * that was stopped, even one never started, cannot start again.
 */
#include "ThreadPool.h"

namespace vornix {

status_t ThreadPool::start(size_t threads) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (state_ != State::kIdle) return INVALID_OPERATION;
  state_ = State::kRunning;
  for (size_t i = 0; i < (threads == 0 ? 1 : threads); ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, &ThreadPool::threadMain, this) != 0) {
      // The threads made so far block on this lock; releasing it lets stop() set stopping and join
      // them.
      lock.unlock();
      stop();
      return NO_MEMORY;
    }
    threads_.push_back(thread);
  }
  return OK;
}

bool ThreadPool::submit(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kRunning) return false;
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
  return true;
}

void ThreadPool::stop() {
  std::vector<pthread_t> joining;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kIdle) state_ = State::kStopped;
    if (state_ != State::kRunning) return;
    state_ = State::kStopping;
    dropped_ += tasks_.size();
    tasks_.clear();
    joining.swap(threads_);
  }
  ready_.notify_all();
  // Joined outside the lock, because each thread needs the lock to see the new state and return. A
  // running task finishes before its thread's join returns.
  for (pthread_t thread : joining) ::pthread_join(thread, nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kStopped;
}

ThreadPool::State ThreadPool::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

size_t ThreadPool::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void* ThreadPool::threadMain(void* pool) {
  static_cast<ThreadPool*>(pool)->work();
  return nullptr;
}

void ThreadPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return state_ != State::kRunning || !tasks_.empty(); });
      if (state_ != State::kRunning) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock, so other threads can take tasks and submit() does not wait.
    task();
  }
}

}  // namespace vornix
