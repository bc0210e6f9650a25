#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace dovra::mqtt {

// The events the native side sends to the page about MQTT connections.
inline constexpr const char* kMessageEventName = "mqtt-message";
// A connection the broker had accepted whose loop then ended by itself (the
// broker closed it, another client took its client identifier, the network
// failed): {"connection_id": id, "reason": the client's text}. Not sent for
// a connection that mqtt_disconnect or the page's going ended.
inline constexpr const char* kEndedEventName = "mqtt-connection-ended";
// Messages of a connection that the page was too far behind to take:
// {"connection_id": id, "dropped": how many since the connection opened}.
// Sent at most a few times a second, and before the connection's end.
inline constexpr const char* kDroppedEventName = "mqtt-messages-dropped";

// The payload of "mqtt-message", one per received PUBLISH. The page reads the
// keys in this order; `payload_base64` is padded standard base64 without line
// breaks ("" for an empty payload).
struct MqttMessageEvent {
  std::string connection_id;
  std::string topic;
  std::string payload_base64;
  std::uint8_t qos = 0;
  bool retain = false;
  // UTC milliseconds since the Unix epoch when the event was built.
  std::int64_t timestamp_ms = 0;
};

void to_json(Json& j, const MqttMessageEvent& e);

// Builds the event for a message received now.
MqttMessageEvent make_message_event(const std::string& connection_id, std::string_view topic,
                                    std::span<const std::uint8_t> payload, int qos, bool retain);

}  // namespace dovra::mqtt
