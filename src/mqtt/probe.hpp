#pragma once

#include <chrono>
#include <set>
#include <string>

#include "base/result.hpp"
#include "models/connection_config.hpp"
#include "mqtt/mqtt_options.hpp"

namespace dovra::mqtt {

// The whole probe answers within this time, whatever the client does.
inline constexpr auto kProbeDeadline = std::chrono::seconds(8);

// Checks that the broker of `config` accepts a connection; used by the
// test_connection command for "mqtt" records. Success as soon as the broker
// accepts; subscribes to nothing, publishes nothing, and closes the TCP
// connection without DISCONNECT. Never goes through an SSH tunnel. A broker
// keeps one connection per client identifier and ends the older one, so when
// `live_client_ids` (those of the open connections) holds the record's
// identifier, the probe connects with a generated one of its own instead.
Status test_connection(const models::ConnectionConfig& config,
                       const std::set<std::string>& live_client_ids = {});

// The probe with given settings and deadline.
Status probe_broker(const MqttOptions& options, std::chrono::milliseconds deadline);

}  // namespace dovra::mqtt
