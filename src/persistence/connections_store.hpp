#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/host.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::persistence {

// The saved connections: "connections.json" in the application data
// directory, with the secret fields kept in the desktop keyring instead
// (secret_store.hpp). Both operations run on the window's thread, one at a
// time; nothing is cached between calls.

// The full path of "connections.json"; its directory exists afterwards
// (created 0700 when missing).
Result<std::filesystem::path> get_connections_file(Host& host);

// The whole list, secret fields filled in from the keyring. No file yet gives
// the empty list. A keyring that cannot be read leaves the secrets empty; it
// never makes the list unreadable.
//
// A file that is there but cannot be read whole ("Failed to read
// connections: …", "Failed to parse connections: …") is left exactly as it
// is: the answer is the records that could be read, and `unreadable` (when
// given) is set to the reason. Only a missing data directory is a failure.
Result<std::vector<models::ConnectionConfig>> load(Host& host, std::string* unreadable = nullptr);

// The prefix of the name under which save keeps a file it could not read.
inline constexpr const char* kSetAsidePrefix = "connections.json.unreadable-";

// Replaces the whole list. The file is replaced atomically (mode 0600) and
// never holds a secret; the keyring afterwards holds exactly the list's
// secrets. When the keyring cannot take them the file is still written and
// the answer is an error text saying the passwords were not stored.
//
// A file there that cannot be read whole is never replaced: before anything
// is written it is kept, whole, under kSetAsidePrefix and the time. While
// such a file is beside the list, no keyring entry of a record missing from
// the list is removed: it may belong to a record that could not be read.
Status save(Host& host, const std::vector<models::ConnectionConfig>& list);

}  // namespace dovra::persistence
