#pragma once

#include <memory>

#include "base/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::ssh_tunnel {

class SshTunnel;

struct EffectiveConfig {
  // What the database connection opens: with a tunnel, host "127.0.0.1" and
  // the tunnel's local port, every other field unchanged.
  models::ConnectionConfig config;
  // The tunnel, when one was opened; dropping the last reference closes it.
  std::shared_ptr<SshTunnel> tunnel;
};

// Opens the SSH tunnel that `config` asks for, if any. Without an enabled
// tunnel: an unchanged copy and no tunnel, with no network activity.
Result<EffectiveConfig> resolve_effective_config(const models::ConnectionConfig& config);

}  // namespace dovra::ssh_tunnel
