#include "mqtt/mqtt_options.hpp"

#include <glib.h>

#include "base/uuid.hpp"

namespace dovra::mqtt {

namespace {

// The Unicode White_Space property. GLib's test covers every space, line and
// paragraph separator and the usual controls but not U+000B and U+0085.
bool is_white_space(gunichar c) {
  return g_unichar_isspace(c) || c == 0x0B || c == 0x85;
}

// True when `text` holds nothing but white space (an empty text included).
bool is_blank(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return false;
    if (!is_white_space(c)) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

}  // namespace

std::string generated_client_id() {
  return "dovra-" + new_uuid_v4().substr(0, 8);
}

MqttOptions mqtt_options(const models::ConnectionConfig& config) {
  MqttOptions o;
  // Only the emptiness test trims: a given identifier is sent exactly as typed,
  // surrounding blanks included.
  if (!is_blank(config.database)) {
    o.client_id = config.database;
  } else {
    o.client_id = generated_client_id();
  }
  o.host = config.host;
  o.port = config.port;
  if (!config.username.empty()) o.credentials = MqttCredentials{config.username, config.password};
  return o;
}

}  // namespace dovra::mqtt
