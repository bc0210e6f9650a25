/*
 * Builds the event for one MQTT message, stamped with the time it is built, and writes such events
 * as JSON. The payload travels as base64 because it may hold bytes that are not valid JSON text.
 */
#include "mqtt/message_event.hpp"

#include <chrono>

#include <glib.h>

namespace dovra::mqtt {

void to_json(Json& j, const MqttMessageEvent& e) {
  j = Json::object();
  j["connection_id"] = e.connection_id;
  j["topic"] = e.topic;
  j["payload_base64"] = e.payload_base64;
  j["qos"] = e.qos;
  j["retain"] = e.retain;
  j["timestamp_ms"] = e.timestamp_ms;
}

MqttMessageEvent make_message_event(const std::string& connection_id, std::string_view topic,
                                    std::span<const std::uint8_t> payload, int qos, bool retain) {
  MqttMessageEvent e;
  e.connection_id = connection_id;
  e.topic = std::string(topic);
  // GLib allocates the encoded text, so it must be copied before g_free; bytes 1, 2, 3 give
  // "AQID".
  gchar* b64 = g_base64_encode(payload.data(), payload.size());
  e.payload_base64 = b64;
  g_free(b64);
  e.qos = static_cast<std::uint8_t>(qos);
  e.retain = retain;
  // Whole milliseconds, the fraction dropped (the clock is after the epoch, so
  // truncation is flooring).
  e.timestamp_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return e;
}

}  // namespace dovra::mqtt
