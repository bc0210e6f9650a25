#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "models/connection_config.hpp"
#include "ssh_tunnel/tunnel_handler.hpp"

namespace dovra::ssh_tunnel {

class TunnelControl;

// An open tunnel: an authenticated SSH session, a listener on 127.0.0.1 at
// `local_port`, and the thread that forwards each local connection over the
// session (forwarding_loop.hpp). The session and the listener belong to that
// thread; this handle is how the tunnel's one owner lets go of it.
//
// Dropping it closes the listener at once (new connections to the port are
// refused) without waiting for anything. Connections already forwarded go
// on until they end by themselves, and the SSH connection closes after the
// last of them. No SSH disconnect message is sent.
class SshTunnel {
 public:
  SshTunnel(std::shared_ptr<TunnelControl> control, std::uint16_t local_port);
  ~SshTunnel();
  SshTunnel(const SshTunnel&) = delete;
  SshTunnel& operator=(const SshTunnel&) = delete;

  std::uint16_t local_port() const { return local_port_; }

 private:
  std::shared_ptr<TunnelControl> control_;  // the accept loop's handle
  std::uint16_t local_port_;
};

// Opens a tunnel through the SSH server of `tunnel` to `remote_host`:
// `remote_port`, which the SSH server resolves and connects to for every
// local connection. Strictly in order: connect; check the server's host key
// against `trust` before any credential is sent; one authentication attempt
// with the method `auth_method` names ("key" exactly: the private-key file;
// anything else: the password); bind 127.0.0.1 on a port the system picks;
// start forwarding. The error texts are the ones the page shows; after a
// failure nothing of the tunnel is left open.
//
// Blocks the calling thread until the tunnel is open or has failed (the
// SSH connection uses libssh's default time-out of 10 s).
Result<std::unique_ptr<SshTunnel>> open_tunnel(
    const models::SshTunnelConfig& tunnel, const std::string& remote_host,
    std::uint16_t remote_port, const TrustStore& trust = TrustStore::user_default());

}  // namespace dovra::ssh_tunnel
