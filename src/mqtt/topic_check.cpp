/*
 * Checks topic names and filters before they are queued and answers with a text that says what is
 * wrong. Both public checks first run check_common for length and encoding, then apply their own
 * wildcard rules.
 */
#include "mqtt/topic_check.hpp"

#include <mosquitto.h>

#include "base/utf8.hpp"

namespace dovra::mqtt {

namespace {

constexpr std::size_t kMaxTopicBytes = 65535;

Status check_common(std::string_view topic, const char* what) {
  std::string prefix = std::string("Invalid ") + what + ": ";
  if (topic.empty()) return err(prefix + "it must not be empty");
  // MQTT strings carry a two-byte length, so 65535 is the most that fits; the bound also keeps the
  // size within int for the cast below.
  if (topic.size() > kMaxTopicBytes) return err(prefix + "it is longer than 65535 bytes");
  // libmosquitto's check reads past the end of a sequence cut short, so it
  // only ever sees well-formed text.
  if (!is_valid_utf8(topic)) return err(prefix + "it is not valid UTF-8");
  // Pure function of its input, safe on any thread.
  if (mosquitto_validate_utf8(topic.data(), static_cast<int>(topic.size())) != MOSQ_ERR_SUCCESS)
    return err(prefix + "it contains a control character or a Unicode non-character");
  return ok_status();
}

}  // namespace

Status check_topic_name(std::string_view topic) {
  if (auto s = check_common(topic, "topic name"); !s) return s;
  if (topic.find_first_of("+#") != std::string_view::npos)
    return err(
        "Invalid topic name: the wildcards + and # are not allowed in a topic to publish to");
  return ok_status();
}

Status check_topic_filter(std::string_view filter) {
  if (auto s = check_common(filter, "topic filter"); !s) return s;
  std::size_t start = 0;
  // Walks the levels between slashes. "a/+/#" gives "a", "+" and "#", the last with no slash after
  // it, and passes; "a/#/b" fails because "#" is not last, and "a+/b" because "+" shares its
  // level. Empty levels, as in "a//b", pass.
  for (;;) {
    std::size_t slash = filter.find('/', start);
    bool last = slash == std::string_view::npos;
    std::string_view level = filter.substr(start, last ? std::string_view::npos : slash - start);
    if (level.find('#') != std::string_view::npos && (level != "#" || !last))
      return err("Invalid topic filter: # is allowed only as the whole last level");
    if (level.find('+') != std::string_view::npos && level != "+")
      return err("Invalid topic filter: + must stand alone as a whole level");
    if (last) break;
    start = slash + 1;
  }
  return ok_status();
}

}  // namespace dovra::mqtt
