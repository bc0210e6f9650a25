#include "lib/event_queue.hpp"

namespace dovra {

EventQueue::Pushed EventQueue::push(std::string text, bool droppable) {
  std::lock_guard lock(mutex_);
  if (droppable && (texts_.size() >= queue_limits_.events ||
                    bytes_ + text.size() > queue_limits_.bytes))
    return Pushed::Dropped;
  bytes_ += text.size();
  texts_.push_back(std::move(text));
  if (take_due_) return Pushed::Queued;
  take_due_ = true;
  return Pushed::Scheduled;
}

EventQueue::Batch EventQueue::take_batch() {
  Batch batch;
  std::lock_guard lock(mutex_);
  while (!texts_.empty() && batch.events < batch_limits_.events) {
    const std::string& next = texts_.front();
    if (batch.events > 0 && batch.text.size() + next.size() > batch_limits_.bytes) break;
    bytes_ -= next.size();
    batch.text += next;
    texts_.pop_front();
    ++batch.events;
  }
  batch.more = !texts_.empty();
  take_due_ = batch.more;
  return batch;
}

}  // namespace dovra
