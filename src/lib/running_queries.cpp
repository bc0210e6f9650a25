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
    running_.insert_or_assign(id, handle);
  }
  // Outside the lock, as every abort: it answers the page.
  // Nobody waits for this cancel's answer any more.
  if (cancelled_first) (void)handle->abort();
}

void RunningQueries::remove(const std::string& id, const AbortHandle* handle) {
  std::shared_ptr<AbortHandle> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  auto it = running_.find(id);
  if (it == running_.end() || it->second.get() != handle) return;
  dropped = std::move(it->second);
  running_.erase(it);
  const auto now = Clock::now();
  expire(ended_, now);
  push(ended_, id, now);
}

Status RunningQueries::cancel(const std::string& id) {
  std::shared_ptr<AbortHandle> handle;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (auto it = running_.find(id); it != running_.end()) {
      handle = it->second;
    } else {
      expire(ended_, now);
      expire(early_, now);
      if (!holds(ended_, id)) push(early_, id, now);
    }
  }
  if (handle) return handle->abort();
  return ok_status();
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

std::size_t RunningQueries::early_cancels() {
  std::lock_guard lock(mutex_);
  return early_.size();
}

}  // namespace dovra
