#pragma once

#include <filesystem>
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
Result<std::vector<models::ConnectionConfig>> load(Host& host);

// Replaces the whole list. The file is replaced atomically (mode 0600) and
// never holds a secret; the keyring afterwards holds exactly the list's
// secrets. When the keyring cannot take them the file is still written and
// the answer is an error text saying the passwords were not stored.
Status save(Host& host, const std::vector<models::ConnectionConfig>& list);

}  // namespace dovra::persistence
