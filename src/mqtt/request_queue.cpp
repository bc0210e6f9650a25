/*
 * Carries requests from command threads to one event loop through a bounded queue. One mutex
 * guards the queue and the ending flags, a condition variable holds back pushers while there is no
 * room, and an eventfd wakes the loop's poll. Once closing, abort or disconnect is set it is not
 * taken back, so pushes stay refused from then on.
 */
#include "mqtt/request_queue.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <glib.h>
#include <mosquitto.h>

namespace dovra::mqtt {

Result<std::shared_ptr<RequestQueue>> RequestQueue::create(std::size_t capacity) {
  // Non-blocking, so clear_wake returns at once when there is nothing to read and wake never
  // stalls a command.
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return err(g_strerror(errno));
  return std::shared_ptr<RequestQueue>(new RequestQueue(capacity, fd));
}

RequestQueue::RequestQueue(std::size_t capacity, int wake_fd)
    : capacity_(capacity), wake_fd_(wake_fd) {}

RequestQueue::~RequestQueue() {
  ::close(wake_fd_);
}

std::string RequestQueue::refusal_text() {
  return mosquitto_strerror(MOSQ_ERR_NO_CONN);
}

Status RequestQueue::push(MqttRequest request) {
  {
    std::unique_lock lock(mutex_);
    room_cv_.wait(lock,
                  [&] { return closed_ || abort_ || disconnect_by_ || queue_.size() < capacity_; });
    // The wait also ends for an order or a close, so these are tested before the request is
    // queued, even when there is room.
    if (closed_ || abort_ || disconnect_by_) return err(refusal_text());
    queue_.push_back(std::move(request));
  }
  wake();
  return ok_status();
}

void RequestQueue::request_disconnect(Clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    // The first deadline stands; a second call neither extends nor shortens it.
    if (!disconnect_by_) disconnect_by_ = deadline;
  }
  room_cv_.notify_all();
  wake();
}

void RequestQueue::request_abort() {
  {
    std::lock_guard lock(mutex_);
    abort_ = true;
  }
  room_cv_.notify_all();
  wake();
}

RequestQueue::Orders RequestQueue::orders() {
  std::lock_guard lock(mutex_);
  return Orders{abort_, disconnect_by_};
}

void RequestQueue::wake() {
  std::uint64_t one = 1;
  // A full counter (never reached in practice) still leaves the fd readable,
  // which is all a wake needs.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void RequestQueue::clear_wake() {
  // One read resets the counter, however many wakes it summed up. Clear before popping: a push
  // that lands between the last pop and a later clear would lose its wake.
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
}

std::optional<MqttRequest> RequestQueue::pop(bool hold_acknowledged_publishes) {
  std::optional<MqttRequest> r;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    if (hold_acknowledged_publishes) {
      const auto* publish = std::get_if<PublishRequest>(&queue_.front());
      if (publish != nullptr && publish->qos > 0) return std::nullopt;
    }
    r = std::move(queue_.front());
    queue_.pop_front();
  }
  room_cv_.notify_one();
  return r;
}

bool RequestQueue::empty() {
  std::lock_guard lock(mutex_);
  return queue_.empty();
}

void RequestQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Cleared under the lock that sets closed_, so no push can slip a request in afterwards.
    queue_.clear();
  }
  room_cv_.notify_all();
}

}  // namespace dovra::mqtt
