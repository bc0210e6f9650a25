/*
 * Tracks running queries by id and settles the race between a query and its cancel. One mutex
 * guards three stores: running handles, cancels that came early, and ids that ended lately. A
 * cancel finding no handle leaves an early mark unless the id ended lately; the next add under
 * that id consumes it. Handles are copied or moved out under the lock and aborted after it is
 * released.
 */
#include "lib/running_queries.hpp"

#include <algorithm>

namespace dovra {

bool RunningQueries::holds(const std::deque<Mark>& marks, const std::string& id) {
  return std::any_of(marks.begin(), marks.end(), [&](const Mark& m) { return m.id == id; });
}

void RunningQueries::erase(std::deque<Mark>& marks, const std::string& id) {
  std::erase_if(marks, [&](const Mark& m) { return m.id == id; });
}

void RunningQueries::expire(std::deque<Mark>& marks, Clock::time_point now) {
  while (!marks.empty() && now - marks.front().at > kEarlyCancelLife) marks.pop_front();
}

void RunningQueries::push(std::deque<Mark>& marks, std::string id, Clock::time_point now) {
  // Dropping the old mark first keeps one per id and the deque in time order, which expire relies
  // on when it checks only the front.
  erase(marks, id);
  if (marks.size() >= kMaxEarlyCancels) marks.pop_front();
  marks.push_back({std::move(id), now});
}

void RunningQueries::add(const std::string& id, std::shared_ptr<AbortHandle> handle) {
  bool cancelled_first = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    expire(early_, now);
    erase(ended_, id);
    if (holds(early_, id)) {
      erase(early_, id);
      cancelled_first = true;
    }
    // Registered even when already cancelled, so that remove later finds the handle and records
    // the end.
    running_.emplace(id, handle);
  }
  // Outside the lock, as every abort: it answers the page.
  // Nobody waits for this cancel's answer any more.
  if (cancelled_first) (void)handle->abort();
}

void RunningQueries::remove(const std::string& id, const AbortHandle* handle) {
  // Locals are destroyed in reverse order, so this must be declared before the lock.
  std::shared_ptr<AbortHandle> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto [first, last] = running_.equal_range(id);
  auto it = std::find_if(first, last, [&](const auto& entry) { return entry.second.get() == handle; });
  if (it == last) return;
  dropped = std::move(it->second);
  running_.erase(it);
  // With two queries under one id, the first to end leaves a count of 1 and no ended mark.
  if (running_.count(id) > 0) return;  // the id still runs
  const auto now = Clock::now();
  expire(ended_, now);
  push(ended_, id, now);
}

Status RunningQueries::cancel(const std::string& id) {
  std::vector<std::shared_ptr<AbortHandle>> handles;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    auto [first, last] = running_.equal_range(id);
    for (auto it = first; it != last; ++it) handles.push_back(it->second);
    if (handles.empty()) {
      expire(ended_, now);
      expire(early_, now);
      if (!holds(ended_, id)) push(early_, id, now);
    }
  }
  // Any statement that could not be asked to stop is said.
  Status stopped = ok_status();
  for (auto& handle : handles) {
    Status s = handle->abort();
    // Keeps the first failure but goes on aborting the remaining handles.
    if (stopped && !s) stopped = std::move(s);
  }
  return stopped;
}

std::vector<std::shared_ptr<AbortHandle>> RunningQueries::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<AbortHandle>> running;
  for (auto& [id, handle] : running_) running.push_back(std::move(handle));
  running_.clear();
  early_.clear();
  return running;
}

std::size_t RunningQueries::size() {
  std::lock_guard lock(mutex_);
  return running_.size();
}

// May count marks past their life, since they expire only during add or cancel.
std::size_t RunningQueries::early_cancels() {
  std::lock_guard lock(mutex_);
  return early_.size();
}

}  // namespace dovra
