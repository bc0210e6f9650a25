/*
 * Runs queued tasks on detached threads that share one mutex. Since the threads cannot be joined,
 * the destructor waits for their count to reach zero. Workers look at the queue before the stop
 * flag, so tasks already queued still run.
 */
#include "lib/task_pool.hpp"

#include <thread>

namespace dovra {

TaskPool::TaskPool(std::size_t keep_idle, std::chrono::milliseconds idle_timeout)
    : keep_idle_(keep_idle), idle_timeout_(idle_timeout) {}

TaskPool::~TaskPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [this] { return threads_ == 0; });
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Each queued task needs an idle thread of its own; start one otherwise.
  if (idle_ >= queue_.size()) {
    work_cv_.notify_one();
    return;
  }
  // Counted before the thread starts, so the destructor waits for it too.
  ++threads_;
  std::thread(&TaskPool::worker, this).detach();
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void TaskPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // captured state is released outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = work_cv_.wait_for(lock, idle_timeout_,
                                  [this] { return stopping_ || !queue_.empty(); });
    // This thread no longer counts itself: with keep_idle 4, a fifth idle thread sees 4 and ends.
    --idle_;
    if (!woke && queue_.empty() && idle_ >= keep_idle_) break;
  }
  --threads_;
  done_cv_.notify_all();
}

}  // namespace dovra
