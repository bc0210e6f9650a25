#include "mqtt/mqtt_connection.hpp"

#include "mqtt/message_event.hpp"
#include "mqtt/mqtt_options.hpp"

namespace dovra::mqtt {

MqttConnection::MqttConnection(std::shared_ptr<RequestQueue> client,
                               std::unique_ptr<EventLoopTask> event_loop_task)
    : client_(std::move(client)), event_loop_task_(std::move(event_loop_task)) {}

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

  EventLoopHandlers handlers;
  handlers.on_message = [&host, connection_id](const IncomingMessage& m) {
    Json payload = make_message_event(connection_id, m.topic, m.payload, m.qos, m.retain);
    host.emit(kMessageEventName, payload);
  };
  // A failure of a running connection is silent: the page learns of it when
  // its next request is refused.
  auto task = EventLoopTask::start(std::move(options), *queue, std::move(handlers));
  if (!task) return err(prefix + task.error());
  return std::make_shared<MqttConnection>(std::move(queue).value(), std::move(task).value());
}

}  // namespace dovra::mqtt
