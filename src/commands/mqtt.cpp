#include "commands/mqtt.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "commands/page_state.hpp"
#include "lib/app.hpp"
#include "base/c_text.hpp"
#include "base/uuid.hpp"
#include "mqtt/mqtt_connection.hpp"
#include "mqtt/mqtt_options.hpp"
#include "mqtt/request_queue.hpp"
#include "mqtt/topic_check.hpp"

namespace dovra::commands {

namespace {

// 1 and 2 are themselves; 0 and everything else (3 to 255) is QoS 0.
int map_qos(std::uint8_t qos) {
  return qos == 1 || qos == 2 ? qos : 0;
}

// The map lock is held for the lookup only. A request may then wait for room
// in its connection's queue, and that wait must never hold up the commands of
// other connections; the wait ends when the loop takes a request or ends.
Result<std::shared_ptr<mqtt::MqttConnection>> find(App& app, const Call& call) {
  auto conn = app.state.mqtt.get(call.args.text("connectionId"));
  if (!conn) return err("Connection not found");
  return *conn;
}

Result<Json> queue_request(mqtt::MqttConnection& conn, mqtt::MqttRequest request) {
  if (auto s = conn.client().push(std::move(request)); !s) return err(s.error());
  return Json(nullptr);
}

}  // namespace

Result<Json> mqtt_connect(App& app, const Call& call) {
  const auto& config = call.args.config("config");
  // The identifier and the credentials are checked with the broker's rules.
  if (auto s = refuse_nul(config.host, "host"); !s) return std::move(s).take_error();
  std::string id = new_uuid_v4();
  auto conn = mqtt::connect(app.host, id, config);
  if (!conn) return err(conn.error());
  // Answered before the broker is reached: a broker that cannot be reached
  // shows only in that no message ever arrives.
  {
    std::lock_guard lock(app.state.mqtt.mutex);
    if (from_current_page(app, call)) {
      app.state.mqtt.map.insert_or_assign(id, std::move(conn).value());
      return Json(id);
    }
  }
  // The page went meanwhile: no broker is kept for it.
  (*conn)->disconnect();
  return err(kPageGone);
}

Result<Json> mqtt_disconnect(App& app, const Call& call) {
  // Removed under the lock; the goodbye to the broker (bounded) happens after
  // it is released, so a stalled broker holds up no other MQTT command.
  auto conn = app.state.mqtt.take(call.args.text("connectionId"));
  if (conn) (*conn)->disconnect();
  return Json(nullptr);
}

Result<Json> mqtt_subscribe(App& app, const Call& call) {
  auto conn = find(app, call);
  if (!conn) return err(conn.error());
  const std::string& topic = call.args.text("topic");
  if (auto s = mqtt::check_topic_filter(topic); !s) return err(s.error());
  return queue_request(**conn, mqtt::SubscribeRequest{topic, map_qos(call.args.byte("qos"))});
}

Result<Json> mqtt_unsubscribe(App& app, const Call& call) {
  auto conn = find(app, call);
  if (!conn) return err(conn.error());
  const std::string& topic = call.args.text("topic");
  // A broker closes the connection of a client that unsubscribes from a
  // malformed filter, so it is refused here like a subscription would be.
  if (auto s = mqtt::check_topic_filter(topic); !s) return err(s.error());
  return queue_request(**conn, mqtt::UnsubscribeRequest{topic});
}

Result<Json> mqtt_publish(App& app, const Call& call) {
  auto conn = find(app, call);
  if (!conn) return err(conn.error());
  const std::string& topic = call.args.text("topic");
  if (auto s = mqtt::check_topic_name(topic); !s) return err(s.error());
  const std::string& payload = call.args.text("payload");
  if (payload.size() > mqtt::kMaxMessageBytes)
    return err("Payload too large: an MQTT message may carry at most 16 MiB (" +
               std::to_string(payload.size()) + " bytes given)");
  return queue_request(**conn, mqtt::PublishRequest{topic, payload, map_qos(call.args.byte("qos")),
                                                    call.args.boolean("retain")});
}

}  // namespace dovra::commands
