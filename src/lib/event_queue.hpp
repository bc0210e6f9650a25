#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace dovra {

// Events on their way to the page, as the texts the page will run, in the
// order they were pushed. Events the page can do without (MQTT messages) are
// refused while the queue holds its limit of events or bytes, so a page that
// falls behind a flood costs bounded memory; every other event is always
// queued. Batches are bounded too, so one evaluation in the page is never
// larger than one batch (or one event, when that alone is larger).
class EventQueue {
 public:
  struct Limits {
    std::size_t events;
    std::size_t bytes;
  };
  static constexpr Limits kQueueLimits{50'000, 64 * 1024 * 1024};
  static constexpr Limits kBatchLimits{256, 4 * 1024 * 1024};

  explicit EventQueue(Limits queue = kQueueLimits, Limits batch = kBatchLimits)
      : queue_limits_(queue), batch_limits_(batch) {}

  enum class Pushed {
    Dropped,   // a droppable event that did not fit
    Queued,    // a take is already due
    Scheduled  // the queue was idle: the caller schedules a take
  };
  // Any thread.
  Pushed push(std::string text, bool droppable);

  struct Batch {
    std::string text;
    std::size_t events = 0;
    bool more = false;  // false: the queue is idle again until the next push
  };
  // Any thread; meant for the one consumer that push() told to schedule.
  Batch take_batch();

 private:
  Limits queue_limits_;
  Limits batch_limits_;
  std::mutex mutex_;
  std::deque<std::string> texts_;  // guarded by mutex_
  std::size_t bytes_ = 0;          // guarded by mutex_
  bool take_due_ = false;          // guarded by mutex_
};

}  // namespace dovra
