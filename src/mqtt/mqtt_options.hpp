#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "models/connection_config.hpp"

namespace dovra::mqtt {

// The largest message payload carried either way. Incoming messages up to this
// size become events and larger ones are skipped without ending the stream; a
// publish larger than this is refused before it is queued, so it can never
// take its connection down later.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;

struct MqttCredentials {
  std::string username;
  std::string password;
};

// The settings of one MQTT 3.1.1 client over plain TCP (no TLS, no WebSocket,
// no proxy, no last will). Made afresh for every connection and every probe.
struct MqttOptions {
  std::string client_id;
  std::string host;
  std::uint16_t port = 0;
  std::chrono::seconds keep_alive{30};
  // Every connect starts a new session; the broker keeps nothing between them.
  bool clean_session = true;
  // Sent only when the user name is not empty.
  std::optional<MqttCredentials> credentials;
  // Outgoing QoS 1 and 2 publishes awaiting acknowledgement.
  int max_inflight = 100;
  // TCP connection and the CONNECT / CONNACK exchange together.
  std::chrono::milliseconds connect_timeout{5000};
};

// "dovra-" and 8 hexadecimal digits, fresh at every call.
std::string generated_client_id();

// Reads host, port, username, password and database (the client identifier,
// blank for a generated one) and nothing else of `config`.
MqttOptions mqtt_options(const models::ConnectionConfig& config);

}  // namespace dovra::mqtt
