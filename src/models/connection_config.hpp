#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace dovra::models {

struct SshTunnelConfig {
  bool enabled = false;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string auth_method;  // "key" means private-key authentication; anything else password
  std::optional<std::string> password;
  std::optional<std::string> private_key_path;
  std::optional<std::string> passphrase;

  bool operator==(const SshTunnelConfig&) const = default;
};

struct ConnectionConfig {
  std::string id;
  std::string name;
  std::string db_type;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
  std::string database;
  std::optional<std::string> filename;
  std::optional<SshTunnelConfig> ssh_tunnel;

  bool operator==(const ConnectionConfig&) const = default;
};

// Written forms: every field in field order, absent optionals as null.
void to_json(Json& j, const SshTunnelConfig& c);
void to_json(Json& j, const ConnectionConfig& c);

// Bridge reader: reads a record out of an already parsed argument value.
// Failure texts are the JSON reader's ("missing field `host`",
// "invalid value: integer `65536`, expected u16", ...).
Result<ConnectionConfig> read_connection_config(const Json& value);
Result<std::vector<ConnectionConfig>> read_connection_configs(const Json& value);

// File reader: reads the whole text of the connections file. Adds duplicate
// key detection and the position (" at line L column C") to every failure.
Result<std::vector<ConnectionConfig>> parse_connection_configs(std::string_view text);

// The records of a connections file that parse_connection_configs refuses:
// every element of its list that reads as a record on its own, in file
// order. Elements cut short, and those breaking the record rules, are left
// out; a text that holds no list gives none.
std::vector<ConnectionConfig> readable_connection_configs(std::string_view text);

// The pretty form of the connections file (2-space indent, nulls written, no
// final line break).
std::string write_connection_configs_pretty(const std::vector<ConnectionConfig>& list);

// The settings the client libraries take as C strings (host, user name,
// password, file, and the tunnel's) must hold no NUL: it would cut them
// short. Fails with "Invalid host: it contains a NUL character" and the like.
Status refuse_nul_settings(const ConnectionConfig& config);

}  // namespace dovra::models
