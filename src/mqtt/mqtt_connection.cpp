#include "mqtt/mqtt_connection.hpp"

#include <cstdint>

#include "mqtt/message_event.hpp"
#include "mqtt/mqtt_options.hpp"

namespace dovra::mqtt {

MqttConnection::MqttConnection(std::string client_id, std::shared_ptr<RequestQueue> client,
                               std::unique_ptr<EventLoopTask> event_loop_task)
    : client_id_(std::move(client_id)),
      client_(std::move(client)),
      event_loop_task_(std::move(event_loop_task)) {}

void MqttConnection::disconnect(std::chrono::milliseconds bound) {
  client_->request_disconnect(RequestQueue::Clock::now() + bound);
  // A little longer than the loop's own deadline, which it checks at least
  // once per poll.
  if (!event_loop_task_->wait_ended(bound + std::chrono::milliseconds(100)))
    client_->request_abort();
}

Result<std::shared_ptr<MqttConnection>> connect(Host& host, const std::string& connection_id,
                                                const models::ConnectionConfig& config) {
  const std::string prefix = "MQTT connection failed: ";
  MqttOptions options = mqtt_options(config);
  auto queue = RequestQueue::create(kConnectionQueueCapacity);
  if (!queue) return err(prefix + queue.error());
  if (auto s = (*queue)->push(SubscribeRequest{"#", 0}); !s) return err(prefix + s.error());

  // Handlers run on the loop's thread only, so the count needs no lock.
  struct Dropped {
    std::uint64_t total = 0;
    std::uint64_t told = 0;
    std::chrono::steady_clock::time_point told_at{};
  };
  auto dropped = std::make_shared<Dropped>();
  // The count goes out at most every kDroppedNoticeInterval, so a flood of
  // drops is not a flood of notices; a turn of the loop sends what is left.
  auto tell_dropped = [&host, connection_id, dropped](bool now) {
    if (dropped->total == dropped->told) return;
    auto t = std::chrono::steady_clock::now();
    if (!now && t - dropped->told_at < kDroppedNoticeInterval) return;
    host.emit(kDroppedEventName, Json{{"connection_id", connection_id}, {"dropped", dropped->total}});
    dropped->told = dropped->total;
    dropped->told_at = t;
  };

  EventLoopHandlers handlers;
  handlers.on_message = [&host, connection_id, dropped, tell_dropped](const IncomingMessage& m) {
    Json payload = make_message_event(connection_id, m.topic, m.payload, m.qos, m.retain);
    if (!host.emit_droppable(kMessageEventName, payload)) ++dropped->total;
    tell_dropped(false);
  };
  handlers.on_turn = [tell_dropped] { tell_dropped(false); };
  // A connection the broker accepted and then ended (another client took its
  // identifier, the broker went away) is said, so the page shows it closed
  // instead of open while nothing arrives; sent after everything else the
  // loop said. One that never got that far stays silent: its answer came
  // before the attempt, and its requests are refused.
  auto accepted = std::make_shared<bool>(false);
  handlers.on_connack = [accepted](int code) {
    if (code == 0) *accepted = true;
  };
  handlers.on_failure = [&host, connection_id, tell_dropped, accepted](const std::string& text) {
    tell_dropped(true);
    if (*accepted)
      host.emit(kEndedEventName, Json{{"connection_id", connection_id}, {"reason", text}});
  };
  std::string client_id = options.client_id;
  auto task = EventLoopTask::start(std::move(options), *queue, std::move(handlers));
  if (!task) return err(prefix + task.error());
  return std::make_shared<MqttConnection>(std::move(client_id), std::move(queue).value(),
                                          std::move(task).value());
}

}  // namespace dovra::mqtt
