#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace dovra::mqtt {

// The name of the one event the native side sends to the page.
inline constexpr const char* kMessageEventName = "mqtt-message";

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
