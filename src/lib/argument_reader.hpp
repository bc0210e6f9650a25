#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/command_call.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"

namespace dovra {

enum class ArgType {
  Text,          // JSON string
  Integer,       // JSON integer within i64
  Byte,          // JSON integer 0..255
  Boolean,       // true / false
  TextList,      // array of strings
  OptionalText,  // absent, null or a string
  Config,        // ConnectionConfig, object or array form
  ConfigList,    // array of ConnectionConfig
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

using ArgValue = std::variant<std::string, std::int64_t, std::uint8_t, bool, std::vector<std::string>,
                              std::optional<std::string>, models::ConnectionConfig,
                              std::vector<models::ConnectionConfig>>;

// The payload of one call, read and typed. Handlers look values up by key;
// the command table guarantees that each key they ask for was read.
class Args {
 public:
  const std::string& text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::uint8_t byte(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const std::vector<std::string>& text_list(std::string_view key) const;
  const std::optional<std::string>& optional_text(std::string_view key) const;
  const models::ConnectionConfig& config(std::string_view key) const;
  const std::vector<models::ConnectionConfig>& config_list(std::string_view key) const;

  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

 private:
  const ArgValue& at(std::string_view key) const;
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Reads the payload keys of `command` in order. The first failing key ends the
// reading with "invalid args `{key}` for command `{command}`: {why}".
Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs,
                       const std::variant<Json, BytesPayload>& payload);

// "invalid args `{key}` for command `{command}`: {why}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why);

// One value, without the outer text: the JSON reader's failure, or the
// missing-key text when `value` is null-pointer.
Result<ArgValue> read_arg_value(std::string_view command, const ArgSpec& spec, const Json* value);

}  // namespace dovra
