// The MQTT topic checks: any text is a valid topic or filter or refused
// with a text; a valid topic name is always a valid filter.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mqtt/topic_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto name = dovra::mqtt::check_topic_name(text);
  const auto filter = dovra::mqtt::check_topic_filter(text);
  if (!name && name.error().empty()) __builtin_trap();
  if (!filter && filter.error().empty()) __builtin_trap();
  if (name && !filter) __builtin_trap();
  return 0;
}
