#pragma once

#include <string_view>

#include "base/result.hpp"

namespace dovra::mqtt {

// Checks made before a request is queued, so that nothing the client library
// or the broker would refuse later is ever answered as queued. A broker that
// receives a malformed topic closes the whole connection, so these refuse
// everything MQTT 3.1.1 forbids: an empty topic, more than 65,535 bytes,
// U+0000, control characters and non-characters.

// A topic name to publish to: no wildcards at all.
Status check_topic_name(std::string_view topic);

// A topic filter to subscribe to or unsubscribe from: "#" only as the whole
// last level, "+" only as a whole level.
Status check_topic_filter(std::string_view filter);

}  // namespace dovra::mqtt
