/*
 * Queues event texts and joins them into batches under one mutex. push takes an idle queue to
 * TakeDue, and take_batch goes on to WithPage, or to Idle when nothing waits. batch_done clears
 * the page's share and returns to TakeDue while texts remain.
 */
#include "lib/event_queue.hpp"

namespace dovra {

EventQueue::Pushed EventQueue::push(std::string text, bool droppable) {
  std::lock_guard lock(mutex_);
  if (droppable && (texts_.size() + page_events_ >= queue_limits_.events ||
                    bytes_ + page_bytes_ + text.size() > queue_limits_.bytes))
    return Pushed::Dropped;
  bytes_ += text.size();
  texts_.push_back(std::move(text));
  if (stage_ != Stage::Idle) return Pushed::Queued;
  stage_ = Stage::TakeDue;
  return Pushed::Scheduled;
}

EventQueue::Batch EventQueue::take_batch() {
  Batch batch;
  std::lock_guard lock(mutex_);
  while (!texts_.empty() && batch.events < batch_limits_.events) {
    const std::string& next = texts_.front();
    // The first text is taken whatever its size; otherwise one above the byte limit would block
    // the queue for good.
    if (batch.events > 0 && batch.text.size() + next.size() > batch_limits_.bytes) break;
    bytes_ -= next.size();
    batch.text += next;
    texts_.pop_front();
    ++batch.events;
  }
  page_events_ = batch.events;
  page_bytes_ = batch.text.size();
  stage_ = batch.events > 0 ? Stage::WithPage : Stage::Idle;
  return batch;
}

bool EventQueue::batch_done() {
  std::lock_guard lock(mutex_);
  page_events_ = 0;
  page_bytes_ = 0;
  stage_ = texts_.empty() ? Stage::Idle : Stage::TakeDue;
  return stage_ == Stage::TakeDue;
}

}  // namespace dovra
