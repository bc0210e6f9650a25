// The connections file reader and writer: any text is read or refused
// without a crash, and what reads back is written and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "models/connection_config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto list = dovra::models::parse_connection_configs(text);
  if (list) {
    const std::string written = dovra::models::write_connection_configs_pretty(*list);
    auto again = dovra::models::parse_connection_configs(written);
    if (!again || *again != *list) __builtin_trap();
  }
  // The bridge's reader of the same records, from an already parsed value.
  if (dovra::json_text_depth(text) > dovra::kMaxJsonDepth) return 0;
  dovra::Json value = dovra::Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (auto one = dovra::models::read_connection_config(value)) {
    dovra::Json written = *one;
    auto back = dovra::models::read_connection_config(written);
    if (!back || *back != *one) __builtin_trap();
  }
  (void)dovra::models::read_connection_configs(value);
  return 0;
}
