#include "ssh_tunnel/tunnel_handler.hpp"

#include "lib/host.hpp"
#include "ssh_tunnel/ssh_handles.hpp"

namespace dovra::ssh_tunnel {

TrustStore TrustStore::user_default() {
  const std::string home = home_directory();
  std::string user = home.empty() ? std::string() : home + "/.ssh/known_hosts";
  return TrustStore{std::move(user), "/etc/ssh/ssh_known_hosts"};
}

namespace {

// libssh expands %d, %u, %h ... in these paths; a home directory with a "%"
// in its name must reach the file system unchanged.
std::string escape_percent(const std::string& path) {
  std::string out;
  for (char c : path) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

Status TunnelHandler::configure(ssh_session session) const {
  // An empty path would make libssh fall back to its own idea of the home
  // directory (the password database, not $HOME).
  const std::string user =
      escape_percent(trust_.user_file.empty() ? "/nonexistent/known_hosts" : trust_.user_file);
  const std::string system = escape_percent(trust_.system_file);
  if (ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, user.c_str()) != SSH_OK ||
      ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, system.c_str()) != SSH_OK) {
    return err(ssh_get_error(session));
  }
  return ok_status();
}

// "[host]:port" as known_hosts and ssh-keygen -R spell it; port 22 is bare.
std::string TunnelHandler::known_hosts_name() const {
  if (port_ == 22) return host_;
  return "[" + host_ + "]:" + std::to_string(port_);
}

std::string TunnelHandler::ssh_command() const {
  if (port_ == 22) return "ssh " + host_;
  return "ssh -p " + std::to_string(port_) + " " + host_;
}

namespace {

KeyPtr server_key(ssh_session session) {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK) return nullptr;
  return KeyPtr(raw);
}

// "ssh-ed25519 SHA256:...", or what part of it could be read.
std::string describe_key(ssh_session session) {
  const KeyPtr key = server_key(session);
  if (!key) return "unreadable";
  std::string text = ssh_key_type_to_char(ssh_key_type(key.get()));
  unsigned char* hash = nullptr;
  size_t hash_len = 0;
  if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) == 0) {
    LibsshChars fingerprint(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len));
    ssh_clean_pubkey_hash(&hash);
    if (fingerprint) text += std::string(" ") + fingerprint.get();
  }
  return text;
}

}  // namespace

// The first "@revoked" line for the server's key in the trust store's
// files, the user's first.
std::optional<Revocation> TunnelHandler::revocation(ssh_session session) const {
  const KeyPtr key = server_key(session);
  if (!key) return std::nullopt;
  char* raw = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &raw) != SSH_OK) return std::nullopt;
  const LibsshChars base64(raw);
  const std::string name = known_hosts_name();
  for (const std::string* file : {&trust_.user_file, &trust_.system_file}) {
    if (file->empty()) continue;
    if (auto found = find_revocation(*file, name, base64.get())) return found;
  }
  return std::nullopt;
}

Status TunnelHandler::verify_host_key(ssh_session session) const {
  // Before libssh's own check, which ignores "@revoked" lines: a revoked key
  // is refused even where another line still lists it as the host's.
  if (const auto revoked = revocation(session)) {
    return err("host key verification failed: the server's host key (" + describe_key(session) +
               ") was revoked: line " + std::to_string(revoked->line) + " of " + revoked->file +
               " marks it @revoked, and a revoked key is never trusted. Ask the server's "
               "administrator for its current host key.");
  }
  const ssh_known_hosts_e known = ssh_session_is_known_server(session);
  if (known == SSH_KNOWN_HOSTS_OK) return ok_status();
  if (known == SSH_KNOWN_HOSTS_ERROR) {
    return err(std::string("could not check the server's host key: ") + ssh_get_error(session));
  }
  const std::string key = describe_key(session);
  const std::string name = known_hosts_name();
  if (known == SSH_KNOWN_HOSTS_CHANGED || known == SSH_KNOWN_HOSTS_OTHER) {
    return err("host key verification failed: the server's host key (" + key +
               ") does not match the key recorded for " + name +
               " in known_hosts. It may have been replaced, or someone may be intercepting the "
               "connection. If the change is expected, remove the old entry (ssh-keygen -R \"" +
               name + "\") and connect once with ssh (" + ssh_command() +
               ") to check and trust the new key.");
  }
  // SSH_KNOWN_HOSTS_UNKNOWN, or no known_hosts file at all.
  return err("host key verification failed: the server's host key (" + key + ") is not known for " +
             name +
             " (Dovra trusts the hosts in ~/.ssh/known_hosts and /etc/ssh/ssh_known_hosts). "
             "Connect once with ssh (" +
             ssh_command() + ") to check and trust the key, then try again.");
}

}  // namespace dovra::ssh_tunnel
