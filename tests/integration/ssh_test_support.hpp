#pragma once

// Helpers of the SSH tunnel tests: the project's sshd, a private sshd that a
// test owns (its own host key, log and port, so it can be killed), local
// TCP servers to forward to, and a look at this process's TCP connections.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "models/connection_config.hpp"
#include "support/loopback.hpp"

namespace dovra::testing::ssh_support {

// The project's sshd and the client files that go with it.
struct SshServer {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string home;  // holds .ssh/known_hosts with the server's host key
  std::string key_ed25519;
  std::string key_ed25519_pass;
  std::string key_ed25519_passphrase;
  std::string key_rsa_pem;
  std::string key_rsa_passphrase;
  std::string log;
};
// Fails the test when a setting is missing.
SshServer shared_sshd();

// Points $HOME at the directory whose .ssh/known_hosts trusts the project's
// sshd, as a user who once connected with ssh would have it.
void use_ssh_home();

models::SshTunnelConfig password_tunnel(const std::string& host, std::uint16_t port,
                                        const std::string& user, const std::string& password);
models::SshTunnelConfig key_tunnel(const std::string& host, std::uint16_t port,
                                   const std::string& user, const std::string& key_path,
                                   std::optional<std::string> passphrase);

// An sshd of the test's own on a free port of 127.0.0.1, with a fresh host
// key that no known_hosts file lists, the project's test user (password
// authentication) and a log of its own. Stopped, with every session it
// forked, when dropped.
class PrivateSshd {
 public:
  // `extra_config`: more sshd_config lines.
  explicit PrivateSshd(const std::string& extra_config = "");
  ~PrivateSshd();
  PrivateSshd(const PrivateSshd&) = delete;
  PrivateSshd& operator=(const PrivateSshd&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& log_path() const { return log_; }
  std::string log() const;
  // "ssh-ed25519 AAAA...": the host key, as a known_hosts line has it.
  const std::string& host_key() const { return host_key_; }
  // SIGKILLs every process the listener forked (the sessions), as if the
  // server machine had died under them; the listener itself stays.
  int kill_sessions();

 private:
  std::filesystem::path dir_;
  std::string log_;
  std::string host_key_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// A fresh, unencrypted ed25519 key pair in `dir` that no server knows; the
// path of the private key.
std::string make_unknown_key(const std::filesystem::path& dir);
// "ssh-ed25519 AAAA..." of a .pub file, without its comment.
std::string read_public_key(const std::string& pub_path);
// A known_hosts file in `dir` with one line: "[127.0.0.1]:port key".
std::string write_known_hosts(const std::filesystem::path& dir, std::uint16_t port,
                              const std::string& key);

// `line` ("host key" form) with its host name hashed by OpenSSH's
// ssh-keygen -H, working in `dir`.
std::string hashed_known_hosts_line(const std::filesystem::path& dir, const std::string& line);

// What OpenSSH's own client makes of the host key of the sshd at
// 127.0.0.1:port with these known_hosts files. It tries no authentication
// method, so a key it accepts ends in "Permission denied".
enum class OpenSshVerdict { Accepted, Revoked, Refused };
OpenSshVerdict openssh_verdict(const std::filesystem::path& dir, std::uint16_t port,
                               const std::string& user_file, const std::string& system_file);

// A TCP server on 127.0.0.1 in this process, one thread per connection.
class LocalServer {
 public:
  enum class Mode {
    Echo,    // echoes everything; ends its sending side after the client's end
    SayBye,  // sends "bye" and ends its sending side at once, reading nothing
    // sends kSendBytes of stream_byte(0..), ends its sending side, then
    // reads (and counts) what the client sends until the client's end
    SendThenRead,
  };
  static constexpr std::uint64_t kSendBytes = 3ull << 20;
  explicit LocalServer(Mode mode);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Bytes read from clients, in every mode but Echo's.
  std::uint64_t bytes_received() const { return bytes_received_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Mode mode_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

// A byte stream that both ends can compute: byte `i` of it.
char stream_byte(std::uint64_t i);

// The loopback helpers (support/loopback.hpp), found by these tests' own
// `using namespace` as well.
using testing::connect_local;
using testing::free_port;
using testing::send_all;

// Reads exactly `len` bytes; false on end of stream, error or time-out.
bool recv_exact(int fd, void* data, std::size_t len,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Reads until end of stream; nullopt on error or time-out.
std::optional<std::string> recv_to_end(
    int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Sends `text` and reads it back: one round trip through an echo server.
bool echo_round_trip(int fd, const std::string& text);

// How many TCP connections this process has open to 127.0.0.1:port.
int connections_to(std::uint16_t port);

bool wait_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

bool file_contains(const std::string& path, const std::string& needle);

std::string unique_name(const std::string& what);

}  // namespace dovra::testing::ssh_support
