#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"

namespace dovra::mqtt {

struct SubscribeRequest {
  std::string filter;
  int qos = 0;
};
struct UnsubscribeRequest {
  std::string filter;
};
struct PublishRequest {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};
using MqttRequest = std::variant<SubscribeRequest, UnsubscribeRequest, PublishRequest>;

// The request handle of one client: commands hand requests in, the client's
// event loop takes them out. Bounded, so a broker that stops reading holds
// back the commands of its own connection and nothing else, and the memory
// held for it stays small. Besides requests it carries the two orders a
// loop obeys (disconnect, abort) and an eventfd that wakes the loop's poll.
// Thread-safe.
class RequestQueue {
 public:
  using Clock = std::chrono::steady_clock;

  static Result<std::shared_ptr<RequestQueue>> create(std::size_t capacity);
  ~RequestQueue();
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // Queues a request, waiting while the queue is full. Refused with the
  // client's text once the loop has ended or has been told to end; the
  // waiting never outlives the loop.
  Status push(MqttRequest request);

  // Orders the loop to send what is queued, then DISCONNECT, then end; it
  // gives up without the DISCONNECT at `deadline`. Later pushes are refused.
  void request_disconnect(Clock::time_point deadline);
  // Orders the loop to end at once, closing the connection without a word to
  // the broker. Later pushes are refused.
  void request_abort();

  // --- the loop's side ---
  struct Orders {
    bool abort = false;
    std::optional<Clock::time_point> disconnect_by;
  };
  Orders orders();
  int wake_fd() const { return wake_fd_; }
  // Empties the eventfd after the poll reported it.
  void clear_wake();
  // The oldest request, without waiting; frees a place for a waiting command.
  // With `hold_acknowledged_publishes`, a QoS 1 or 2 publish at the head stays
  // there, and so does everything queued after it.
  std::optional<MqttRequest> pop(bool hold_acknowledged_publishes = false);
  bool empty();
  // The loop has ended: queued requests are dropped and every waiting and
  // later push is refused.
  void close();

  // The refusal text of a queue whose loop is gone.
  static std::string refusal_text();

 private:
  RequestQueue(std::size_t capacity, int wake_fd);
  void wake();

  const std::size_t capacity_;
  const int wake_fd_;
  std::mutex mutex_;
  std::condition_variable room_cv_;
  std::deque<MqttRequest> queue_;
  bool closed_ = false;
  bool abort_ = false;
  std::optional<Clock::time_point> disconnect_by_;
};

}  // namespace dovra::mqtt
