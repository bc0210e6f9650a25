#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "ssh_tunnel/ssh_handles.hpp"

namespace dovra::ssh_tunnel {

// Reads and decodes a private-key file (OpenSSH or PEM format), with the
// passphrase when one is given (an empty one is an empty passphrase). The
// path is used exactly as given: no "~" expansion, no trimming. Never asks
// for a passphrase on a terminal. The error is the loader's text alone.
Result<KeyPtr> load_private_key(const std::string& path,
                                const std::optional<std::string>& passphrase);

}  // namespace dovra::ssh_tunnel
