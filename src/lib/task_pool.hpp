#pragma once

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace dovra {

// Runs commands off the window's thread. Elastic: a task never waits for a
// busy thread; when every thread is busy a new one starts, so a database call
// that blocks for minutes never holds up cancel_query or any other command.
// Idle threads beyond `keep_idle` end after `idle_timeout`.
class TaskPool {
 public:
  explicit TaskPool(std::size_t keep_idle = 4,
                    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~TaskPool();  // waits for running tasks to end
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

  std::size_t thread_count() const;

 private:
  void worker();

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  const std::size_t keep_idle_;
  const std::chrono::milliseconds idle_timeout_;
};

}  // namespace dovra
