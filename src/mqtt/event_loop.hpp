#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "mqtt/mqtt_options.hpp"
#include "mqtt/request_queue.hpp"

namespace dovra::mqtt {

// A PUBLISH as the broker delivered it; valid only during the handler call.
struct IncomingMessage {
  std::string_view topic;
  std::span<const std::uint8_t> payload;
  int qos = 0;
  bool retain = false;
};

// What a loop reports. Handlers run on the loop's thread, one at a time, and
// never after the EventLoopTask that started them has been destroyed.
struct EventLoopHandlers {
  // Every CONNACK: 0 accepts, 1 to 5 are MQTT 3.1.1 refusals.
  std::function<void(int return_code)> on_connack;
  // Every incoming PUBLISH of at most kMaxMessageBytes; larger ones are
  // skipped and the stream goes on.
  std::function<void(const IncomingMessage&)> on_message;
  // The loop ended by itself (refused, unreachable, timed out, lost): the
  // client's text for why. Not called when it was told to end.
  std::function<void(const std::string& text)> on_failure;
  // Once per turn of the loop, at least once a second while it runs.
  std::function<void()> on_turn;
};

// One client's event loop on a thread of its own. That thread alone creates,
// uses and destroys the struct mosquitto, driving it with its own poll() over
// the broker socket and the request queue's eventfd. It connects (within the
// options' connect time-out), hands queued requests to the client once the
// broker has accepted, and ends on a failure, an abort, or after writing
// DISCONNECT when asked to. It never reconnects.
class EventLoopTask {
 public:
  static Result<std::unique_ptr<EventLoopTask>> start(MqttOptions options,
                                                      std::shared_ptr<RequestQueue> queue,
                                                      EventLoopHandlers handlers);
  // Aborts the loop: the TCP connection closes without DISCONNECT. Returns
  // after a short bounded wait even when the thread is stuck (in a host name
  // lookup, say); the thread then finishes alone and touches nothing of ours
  // but what it shares. Must not run on the loop's own thread.
  ~EventLoopTask();
  EventLoopTask(const EventLoopTask&) = delete;
  EventLoopTask& operator=(const EventLoopTask&) = delete;

  // Waits at most `timeout` for the loop to end; true when it has.
  bool wait_ended(std::chrono::milliseconds timeout);

  struct Shared;

 private:
  EventLoopTask(std::shared_ptr<RequestQueue> queue, std::shared_ptr<Shared> shared);

  std::shared_ptr<RequestQueue> queue_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace dovra::mqtt
