#include "ssh_tunnel/effective_config.hpp"

#include "ssh_tunnel/ssh_tunnel.hpp"

namespace dovra::ssh_tunnel {

Result<EffectiveConfig> resolve_effective_config(const models::ConnectionConfig& config) {
  if (!config.ssh_tunnel || !config.ssh_tunnel->enabled) return EffectiveConfig{config, nullptr};
  // Whatever the kind of connection: one that never uses host and port
  // still gets its tunnel, which lives as long as the connection.
  auto tunnel = open_tunnel(*config.ssh_tunnel, config.host, config.port);
  if (!tunnel) return std::move(tunnel).take_error();
  EffectiveConfig effective{config, std::move(*tunnel)};
  // IPv4 loopback as an address, never "localhost": the listener is IPv4 only.
  effective.config.host = "127.0.0.1";
  effective.config.port = effective.tunnel->local_port();
  return effective;
}

}  // namespace dovra::ssh_tunnel
