#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace dovra {

// Events on their way to the page, as the texts the page will run, in the
// order they were pushed. One batch is with the page at a time: the next is
// taken only once the page has run the last, so a page that is busy holds
// back what waits here instead of in the channel to its process. Events the
// page can do without (MQTT messages) are refused while the queue, counting
// the batch with the page, holds its limit of events or bytes, so a page that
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
    Queued,    // a take is already due, or a batch is with the page
    Scheduled  // the queue was idle: the caller schedules a take
  };
  // Any thread.
  Pushed push(std::string text, bool droppable);

  struct Batch {
    std::string text;
    std::size_t events = 0;  // 0: nothing waited, the queue is idle again
  };
  // Any thread; meant for the one consumer that push() or batch_done() told
  // to schedule a take. A batch of events is with the page, and still counts
  // against the queue's limits, until batch_done().
  Batch take_batch();
  // The page ran the batch it had, or never will (it went). True when more
  // waits: the caller schedules the next take.
  bool batch_done();

 private:
  enum class Stage { Idle, TakeDue, WithPage };

  Limits queue_limits_;
  Limits batch_limits_;
  std::mutex mutex_;
  std::deque<std::string> texts_;     // guarded by mutex_
  std::size_t bytes_ = 0;             // guarded by mutex_; of texts_
  std::size_t page_events_ = 0;       // guarded by mutex_; of the batch with the page
  std::size_t page_bytes_ = 0;        // guarded by mutex_
  Stage stage_ = Stage::Idle;         // guarded by mutex_
};

}  // namespace dovra
