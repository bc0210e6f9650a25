#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "ssh_tunnel/revoked_host_keys.hpp"

namespace dovra::ssh_tunnel {

// Where the host keys that Dovra trusts are read from. Dovra only reads
// them: a host is trusted by connecting to it once with OpenSSH's ssh, which
// records its key; nothing here ever writes a known_hosts file.
struct TrustStore {
  std::string user_file;    // $HOME/.ssh/known_hosts
  std::string system_file;  // /etc/ssh/ssh_known_hosts

  // Under the home directory as it is at this call ($HOME, else the password
  // database's), read afresh for every tunnel, so a test can point $HOME at
  // a directory of its own at any time.
  static TrustStore user_default();
};

// What a tunnel's session consults of its own: the SSH server as configured
// and the trust store. Its one decision is whether the server's host key is
// trusted; it is asked after the key exchange and before any credential is
// sent, and anything but a recorded, matching key refuses the connection.
class TunnelHandler {
 public:
  TunnelHandler(std::string host, std::uint16_t port, TrustStore trust)
      : host_(std::move(host)), port_(port), trust_(std::move(trust)) {}

  // Points the session's known-hosts lookups at the trust store.
  Status configure(ssh_session session) const;
  // Ok only for a known, matching host key that no file marks "@revoked";
  // otherwise the reason, saying what is wrong with the key and how to
  // trust the host.
  Status verify_host_key(ssh_session session) const;

 private:
  std::optional<Revocation> revocation(ssh_session session) const;
  std::string known_hosts_name() const;
  std::string ssh_command() const;

  std::string host_;
  std::uint16_t port_;
  TrustStore trust_;
};

}  // namespace dovra::ssh_tunnel
