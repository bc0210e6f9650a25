#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dovra::ssh_tunnel {

// A known_hosts line that marks a host key "@revoked".
struct Revocation {
  std::string file;
  std::size_t line = 0;  // 1-based
};

// libssh skips "@revoked" lines when it checks a host key, so they are read
// here, with OpenSSH's rules: a "@revoked" line whose host patterns match
// `host_name` ("host", or "[host]:port" for a port other than 22, as
// known_hosts spells it) and whose key is `key_base64` (as known_hosts
// writes it) revokes it, whatever other lines of any file say. The first
// such line of the file at `path`; none when there is none or the file
// cannot be read.
std::optional<Revocation> find_revocation(const std::string& path, std::string_view host_name,
                                          std::string_view key_base64);

// Whether `name` matches the host field of a known_hosts line: a comma
// list of patterns ("*" and "?" wildcards, "!" negates, case ignored) or a
// hashed name ("|1|salt|hash").
bool host_field_matches(std::string_view field, std::string_view name);

}  // namespace dovra::ssh_tunnel
