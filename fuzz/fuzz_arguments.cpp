// The argument reader of every command: the first byte picks the command,
// the rest is the payload the page would send.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands/command_table.hpp"
#include "lib/argument_reader.hpp"
#include "base/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto table = dovra::command_table();
  const dovra::CommandSpec& spec = table[data[0] % table.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // The bridge refuses deeper payloads before they reach the reader.
  if (dovra::json_text_depth(text) > dovra::kMaxJsonDepth) return 0;
  dovra::Json payload = dovra::Json::parse(text, nullptr, false);
  if (payload.is_discarded()) {
    // Raw bytes, as a typed array arrives.
    dovra::BytesPayload bytes{{data + 1, data + size}};
    (void)dovra::read_args(spec.name, spec.args, bytes);
    return 0;
  }
  auto args = dovra::read_args(spec.name, spec.args, payload);
  if (!args && args.error().empty()) __builtin_trap();
  return 0;
}
