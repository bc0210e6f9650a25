#include "mqtt/probe.hpp"

namespace dovra::mqtt {

Status test_connection(const models::ConnectionConfig&) {
  return err("MQTT is not available yet");
}

}  // namespace dovra::mqtt
