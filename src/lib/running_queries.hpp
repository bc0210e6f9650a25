#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/abort_handle.hpp"
#include "base/result.hpp"

namespace dovra {

// The queries running now, by the page's query id, and the cancels that
// arrived before their query: execute_query and cancel_query run on
// different pool threads, so a cancel sent right after its query can reach
// here first. Such a cancel is kept for a short while (a bounded number of
// them) and stops the query as soon as it registers. A cancel for a query
// that already ended is not kept, so a later run with the same id is not
// stopped by it. A page may send the same id again while its earlier query
// still runs: every query under the id is kept, and a cancel stops them all,
// so none is left running (its writer waiting) beyond the page's reach.
class RunningQueries {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxEarlyCancels = 256;
  static constexpr std::chrono::seconds kEarlyCancelLife{30};

  // Registers the handle; aborts it at once when its cancel came first.
  void add(const std::string& id, std::shared_ptr<AbortHandle> handle);
  // Removes the query if `handle` is still the one registered under `id`.
  void remove(const std::string& id, const AbortHandle* handle);
  // Aborts the queries under `id`, or keeps the cancel for the query still to come. Fails
  // when the engine could not be asked to stop the statement (the query is
  // answered "Query cancelled" all the same).
  Status cancel(const std::string& id);
  // Hands over every running query and forgets every kept cancel: the page
  // that sent them is gone. The caller aborts them (which may wait on their
  // servers); each still removes itself here as it ends, which is then a
  // no-op.
  std::vector<std::shared_ptr<AbortHandle>> take_all();
  std::size_t size();
  std::size_t early_cancels();

 private:
  struct Mark {
    std::string id;
    Clock::time_point at;
  };
  // Drops marks past their life; the caller holds the lock.
  void expire(std::deque<Mark>& marks, Clock::time_point now);
  static bool holds(const std::deque<Mark>& marks, const std::string& id);
  static void erase(std::deque<Mark>& marks, const std::string& id);
  void push(std::deque<Mark>& marks, std::string id, Clock::time_point now);

  std::mutex mutex_;
  std::multimap<std::string, std::shared_ptr<AbortHandle>> running_;
  std::deque<Mark> early_;  // cancels waiting for their query
  std::deque<Mark> ended_;  // queries that ended lately
};

}  // namespace dovra
