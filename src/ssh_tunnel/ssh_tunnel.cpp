#include "ssh_tunnel/ssh_tunnel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/keepalive.hpp"
#include "ssh_tunnel/forwarding_loop.hpp"
#include "ssh_tunnel/private_key.hpp"
#include "ssh_tunnel/tunnel_control.hpp"
#include "ssh_tunnel/ssh_handles.hpp"
#include "base/unique_fd.hpp"

namespace dovra::ssh_tunnel {

SshTunnel::SshTunnel(std::shared_ptr<TunnelControl> control, std::uint16_t local_port)
    : control_(std::move(control)), local_port_(local_port) {}

SshTunnel::~SshTunnel() {
  if (control_) control_->release();
}

namespace {

void init_libssh() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// The method's outcome: ok, or the text the page shows.
Status check_auth(ssh_session session, int rc) {
  if (rc == SSH_AUTH_SUCCESS) return ok_status();
  if (rc == SSH_AUTH_ERROR)
    return err(std::string("SSH authentication failed: ") + ssh_get_error(session));
  // Denied, or a partial success that asks for further methods: there is
  // exactly one attempt.
  return err("SSH server rejected the credentials");
}

Status authenticate(ssh_session session, const models::SshTunnelConfig& t) {
  if (t.auth_method == "key") {
    // Checked only now, after the SSH connection was made.
    if (!t.private_key_path || t.private_key_path->empty()) {
      return err("SSH private key path is required");
    }
    auto key = load_private_key(*t.private_key_path, t.passphrase);
    if (!key) return err("Could not load SSH private key: " + key.error());
    // For an RSA key libssh signs with rsa-sha2-512 or rsa-sha2-256 as the
    // server's server-sig-algs announce, else with its default.
    return check_auth(session, ssh_userauth_publickey(session, t.username.c_str(), key->get()));
  }
  const std::string password = t.password.value_or("");
  return check_auth(session, ssh_userauth_password(session, t.username.c_str(), password.c_str()));
}

std::string errno_text() {
  return std::strerror(errno);
}

struct Listener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

Result<Listener> listen_on_loopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return err("Could not open local tunnel port: " + errno_text());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return err("Could not open local tunnel port: " + errno_text());
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return err(errno_text());
  }
  return Listener{std::move(fd), ntohs(bound.sin_port)};
}

}  // namespace

Result<std::unique_ptr<SshTunnel>> open_tunnel(const models::SshTunnelConfig& t,
                                               const std::string& remote_host,
                                               std::uint16_t remote_port, const TrustStore& trust) {
  init_libssh();
  const std::string server = t.host + ":" + std::to_string(t.port);
  auto connect_failed = [&](const std::string& why) {
    return Error{"Could not connect to SSH host " + server + ": " + why};
  };

  SessionPtr session(ssh_new());
  if (!session) return connect_failed("out of memory");
  ssh_session s = session.get();
  // libssh's default client settings, except that no OpenSSH configuration
  // file (~/.ssh/config, /etc/ssh/ssh_config) is read: a tunnel behaves the
  // same whoever runs Dovra.
  bool process_config = false;
  if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_HOST, t.host.c_str()) != SSH_OK) {
    return connect_failed(ssh_get_error(s));
  }
  // libssh refuses port 0 as an option; no server can be reached on it.
  if (t.port == 0) return connect_failed("port 0 cannot be connected to");
  unsigned int port = t.port;
  if (ssh_options_set(s, SSH_OPTIONS_PORT, &port) != SSH_OK)
    return connect_failed(ssh_get_error(s));
  // libssh refuses an empty user name as an option; the name, empty or not,
  // is given to the authentication call itself.
  if (!t.username.empty() && ssh_options_set(s, SSH_OPTIONS_USER, t.username.c_str()) != SSH_OK) {
    return connect_failed(ssh_get_error(s));
  }
  const TunnelHandler handler(t.host, t.port, trust);
  if (auto configured = handler.configure(s); !configured)
    return connect_failed(configured.error());

  if (ssh_connect(s) != SSH_OK) return connect_failed(ssh_get_error(s));
  enable_keepalive(ssh_get_fd(s));
  // Before any credential leaves this process.
  if (auto verified = handler.verify_host_key(s); !verified) {
    return connect_failed(verified.error());
  }
  if (auto authed = authenticate(s, t); !authed) return std::move(authed).take_error();

  // Only now, with the credentials accepted, is a local port opened.
  auto listener = listen_on_loopback();
  if (!listener) return std::move(listener).take_error();
  auto control = TunnelControl::create(listener->fd.get());
  if (!control) return std::move(control).take_error();
  const std::uint16_t local_port = listener->port;
  auto started = start_forwarding_loop(std::move(session), std::move(listener->fd),
                                       ForwardTarget{remote_host, remote_port}, *control);
  // On failure the loop never ran, and the session and the listener went
  // with it; no SshTunnel exists yet to shut a listener down.
  if (!started) return std::move(started).take_error();
  return std::make_unique<SshTunnel>(std::move(*control), local_port);
}

}  // namespace dovra::ssh_tunnel
