/*
 * Supplies the SSH tests with servers, keys, known_hosts files and ways to observe connections.
 * Settings for the shared sshd come from the environment, while PrivateSshd starts a daemon of its
 * own in a temporary directory and removes both in its destructor. LocalServer plays the TCP
 * service behind a tunnel, with one acceptor thread and one worker per client, stopped together
 * through an eventfd. OpenSSH's own programs create keys and give a reference verdict on host
 * keys, read from their log output. Most failures are reported as gtest failures in the running
 * test, and the socket helpers return them to the caller.
 */
#include "ssh_test_support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "ssh_tunnel/tunnel_handler.hpp"
#include "support/fake_host.hpp"
#include "support/files.hpp"
#include "support/unique_name.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that children
// inherit the environment, including a HOME changed by use_ssh_home.
extern char** environ;

namespace dovra::testing::ssh_support {

namespace fs = std::filesystem;

// Nothing is cached: the variables are read again on each call. A port that is not a number makes
// std::stoi throw.
SshServer shared_sshd() {
  SshServer s;
  s.host = require_env("DOVRA_TEST_SSH_HOST");
  s.port = static_cast<std::uint16_t>(std::stoi(require_env("DOVRA_TEST_SSH_PORT")));
  s.user = require_env("DOVRA_TEST_SSH_USER");
  s.password = require_env("DOVRA_TEST_SSH_PASSWORD");
  s.home = require_env("DOVRA_TEST_SSH_HOME");
  s.key_ed25519 = require_env("DOVRA_TEST_SSH_KEY_ED25519");
  s.key_ed25519_pass = require_env("DOVRA_TEST_SSH_KEY_ED25519_PASS");
  s.key_ed25519_passphrase = require_env("DOVRA_TEST_SSH_KEY_ED25519_PASSPHRASE");
  s.key_rsa_pem = require_env("DOVRA_TEST_SSH_KEY_RSA_PEM");
  s.key_rsa_passphrase = require_env("DOVRA_TEST_SSH_KEY_RSA_PASSPHRASE");
  s.log = require_env("DOVRA_TEST_SSHD_LOG");
  return s;
}

void use_ssh_home() {
  const std::string home = require_env("DOVRA_TEST_SSH_HOME");
  // The known_hosts file is found through $HOME, read on every connect.
  ::setenv("HOME", home.c_str(), 1);
  // Confirms that the product code resolves its default file to the test home. Otherwise the tests
  // would run against the known_hosts of whoever starts them.
  ASSERT_EQ(ssh_tunnel::TrustStore::user_default().user_file, home + "/.ssh/known_hosts");
}

// Leaves the key path and passphrase at their defaults; key_tunnel is the counterpart that leaves
// the password unset.
models::SshTunnelConfig password_tunnel(const std::string& host, std::uint16_t port,
                                        const std::string& user, const std::string& password) {
  models::SshTunnelConfig t;
  t.enabled = true;
  t.host = host;
  t.port = port;
  t.username = user;
  t.auth_method = "password";
  t.password = password;
  return t;
}

// An empty optional stands for a key without a passphrase, which differs from a passphrase that is
// an empty string.
models::SshTunnelConfig key_tunnel(const std::string& host, std::uint16_t port,
                                   const std::string& user, const std::string& key_path,
                                   std::optional<std::string> passphrase) {
  models::SshTunnelConfig t;
  t.enabled = true;
  t.host = host;
  t.port = port;
  t.username = user;
  t.auth_method = "key";
  t.private_key_path = key_path;
  t.passphrase = std::move(passphrase);
  return t;
}

namespace {

// Runs a program to its end with its output in `log`; its exit status.
int run_program(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads standard input meets end of file at once instead of waiting for the
  // terminal of the test run.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  // posix_spawn wants `char*` entries. They point into the strings of `argv`, which outlive the
  // call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so the first argument must be a full path. It returns the
  // error number directly.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit statuses lie between 0 and 255, so -1 stays distinct; it stands for a program that could
  // not start or was ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "ssh-ed25519 AAAA..." of a .pub file (its comment dropped).
std::string public_key_of(const std::string& pub_path) {
  // Extraction stops at blanks, so "ssh-ed25519 AAAA me@host" yields the first two words joined by
  // one space, the form a known_hosts line needs after the host.
  std::istringstream in(read_file(pub_path));
  std::string type, data;
  in >> type >> data;
  return type + " " + data;
}

// pid -> parent pid of every process.
std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parents;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return parents;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Keeps the purely numeric entries; names such as "self" or "meminfo" are not processes.
    if (end == e->d_name || *end != '\0') continue;
    const std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
    // The command name is in parentheses and may hold blanks.
    const auto close = stat.rfind(')');
    // A process can end between the directory listing and the read, and then no usable stat text
    // is left.
    if (close == std::string::npos) continue;
    // The last parenthesis is searched because the name may contain one itself: "42 (a) b) S 17
    // ..." leaves " S 17 ...", giving state S and parent 17.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
  }
  ::closedir(d);
  return parents;
}

}  // namespace

// Generates a host key, writes a config and starts sshd on a free loopback port. If a step fails,
// the test is marked as failed and `pid_` stays negative, which the destructor and kill_sessions
// take as nothing to stop.
PrivateSshd::PrivateSshd(const std::string& extra_config) {
  const auto server = shared_sshd();
  dir_ = make_temp_dir("dovra-private-sshd");
  ::chmod(dir_.c_str(), 0755);
  const std::string key = (dir_ / "host_key").string();
  const std::string setup_log = (dir_ / "setup.log").string();
  // The empty `-N` creates the key without a passphrase, so sshd can load it with nobody there to
  // type one.
  if (run_program(
          {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "private-sshd", "-f", key},
          setup_log) != 0) {
    ADD_FAILURE() << "ssh-keygen failed: " << read_file(setup_log);
    return;
  }
  host_key_ = public_key_of(key + ".pub");
  log_ = (dir_ / "sshd.log").string();
  // Another process may take the port between free_port and sshd's bind, so a failed start is
  // tried again with a new port, five times at most.
  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    const std::uint16_t port = free_port();
    const std::string config = (dir_ / "sshd_config").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before sshd reads it. For a single-valued keyword sshd keeps the first value it finds;
    // `extra_config` at the end can therefore add settings or a Match block but not override the
    // lines above.
    std::ofstream(config) << "Port " << port << "\n"
                          << "ListenAddress 127.0.0.1\n"
                          << "HostKey " << key << "\n"
                          << "PidFile none\n"
                          << "AllowUsers " << server.user << "\n"
                          << "PermitRootLogin no\n"
                          << "AllowTcpForwarding yes\n"
                          << "UsePAM no\n"
                          << "StrictModes no\n"
                          << "PasswordAuthentication yes\n"
                          << "PubkeyAuthentication yes\n"
                          << "AuthorizedKeysFile none\n"
                          << "KbdInteractiveAuthentication no\n"
                          << "LogLevel VERBOSE\n"
                          << extra_config;
    // Empties the log of an earlier attempt, so what is searched below comes from this daemon.
    std::ofstream(log_, std::ios::trunc).flush();
    // `-D` keeps sshd in the foreground. The spawned pid is then the daemon itself and can be
    // waited for and signalled.
    std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-f", config, "-E", log_};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, setup_log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start sshd: " << std::strerror(rc);
      return;
    }
    const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port) + ".";
    // Ends on either outcome, the ready line or an early exit, so a port that is taken does not
    // cost the full timeout. The log is therefore checked again afterwards to tell the two apart.
    const bool up = wait_until([&] {
      if (file_contains(log_, ready)) return true;
      return ::waitpid(pid, nullptr, WNOHANG) == pid;  // it exited: try another port
    });
    if (up && file_contains(log_, ready)) {
      pid_ = pid;
      port_ = port;
    } else {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  if (pid_ < 0)
    ADD_FAILURE() << "the private sshd did not start: " << log() << read_file(setup_log);
}

PrivateSshd::~PrivateSshd() {
  // Sessions go first, while they can still be found below the daemon. Once it has ended, its
  // children get another parent and the search would miss them.
  if (pid_ > 0) {
    kill_sessions();
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // With an error code remove_all reports failure without throwing, as a destructor needs.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PrivateSshd::log() const {
  return read_file(log_);
}

// Cuts the connections but leaves the listening daemon running, so a client can connect again. The
// result counts processes, not SSH sessions, as sshd may use more than one process for a session.
// It is 0 if the daemon never started.
int PrivateSshd::kill_sessions() {
  if (pid_ <= 0) return 0;
  const auto parents = process_parents();
  std::set<pid_t> below{pid_};
  bool grew = true;
  // Repeats until a pass adds nothing, because the map is ordered by pid and a child may come
  // before its parent. With daemon 500, 510 below it and 90 below 510, the first pass adds 510,
  // the second 90, and the third ends the loop.
  while (grew) {
    grew = false;
    for (const auto& [pid, ppid] : parents) {
      if (below.count(ppid) != 0 && below.insert(pid).second) grew = true;
    }
  }
  below.erase(pid_);
  for (pid_t p : below) ::kill(p, SIGKILL);
  return static_cast<int>(below.size());
}

std::string read_public_key(const std::string& pub_path) {
  return public_key_of(pub_path);
}

std::string write_known_hosts(const fs::path& dir, std::uint16_t port, const std::string& key) {
  const std::string path = (dir / "known_hosts").string();
  std::ofstream(path) << "[127.0.0.1]:" << port << " " << key << "\n";
  return path;
}

// ssh-keygen hashes the file in place, so the line is written, converted and read back. The salt
// is random: the same line gives a different text on each call, and results must not be compared
// with one another.
std::string hashed_known_hosts_line(const fs::path& dir, const std::string& line) {
  const std::string path = (dir / "to_hash").string();
  std::ofstream(path, std::ios::trunc) << line << "\n";
  const std::string log = (dir / "hash.log").string();
  EXPECT_EQ(run_program({"/usr/bin/ssh-keygen", "-H", "-f", path}, log), 0) << read_file(log);
  std::string hashed = read_file(path);
  while (!hashed.empty() && hashed.back() == '\n') hashed.pop_back();
  EXPECT_TRUE(hashed.starts_with("|1|")) << hashed;
  return hashed;
}

// Asks the OpenSSH client how it judges the host key. All login methods are switched off, so ssh
// fails in any case and its exit status says nothing; the message does. The host key is checked
// before authentication, so "Permission denied" means that the key was accepted.
OpenSshVerdict openssh_verdict(const fs::path& dir, std::uint16_t port,
                               const std::string& user_file, const std::string& system_file) {
  const std::string log = (dir / "openssh.log").string();
  std::ofstream(log, std::ios::trunc).flush();
  // `-F /dev/null` keeps the user's ssh configuration out, and BatchMode prevents questions that
  // nobody would answer.
  run_program({"/usr/bin/ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
               "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + user_file, "-o",
               "GlobalKnownHostsFile=" + system_file, "-o", "CheckHostIP=no", "-o",
               "UpdateHostKeys=no", "-o", "PubkeyAuthentication=no", "-o",
               "PasswordAuthentication=no", "-o", "KbdInteractiveAuthentication=no", "-o",
               "GSSAPIAuthentication=no", "-o", "HostbasedAuthentication=no", "-o",
               "ConnectTimeout=20", "-p", std::to_string(port), "127.0.0.1", "true"},
              log);
  const std::string said = read_file(log);
  if (said.find("Permission denied") != std::string::npos) return OpenSshVerdict::Accepted;
  if (said.find("was revoked") != std::string::npos) return OpenSshVerdict::Revoked;
  // An unexpected message, such as a timeout, fails the test here instead of passing as a refusal.
  EXPECT_NE(said.find("Host key verification failed"), std::string::npos) << said;
  return OpenSshVerdict::Refused;
}

// Returns the path of the private key; the public half lies beside it with ".pub" added. Use it
// once per directory, since ssh-keygen asks before it overwrites a file.
std::string make_unknown_key(const fs::path& dir) {
  const std::string key = (dir / "unknown_ed25519").string();
  const int rc = run_program(
      {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "unknown", "-f", key},
      (dir / "keygen.log").string());
  EXPECT_EQ(rc, 0) << read_file((dir / "keygen.log").string());
  return key;
}

LocalServer::LocalServer(Mode mode) : mode_(mode) {
  listen_fd_ = listen_local(port_, 64);
  if (listen_fd_ < 0) ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
  // Must exist before the acceptor starts, as that thread polls it from its first round.
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalServer::~LocalServer() {
  // Nobody reads the eventfd, so after this one write it stays readable and wakes the acceptor and
  // all workers, however many there are.
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // Joined first: after this no worker can be added, and the list taken below is complete. The
  // descriptors are closed last, when no thread polls them any more.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

void LocalServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Stop is looked at before the listener, so a client waiting at shutdown is not accepted.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LocalServer::serve(int fd) {
  // Every wait also watches the stop fd, so the destructor never hangs on a
  // client that keeps its connection open.
  auto wait = [&](short events) {
    // The lambda returns false once stop is signalled. A hang-up or error on the client also ends
    // the poll but returns true, and the recv that follows reveals it.
    pollfd fds[2] = {{fd, events, 0}, {stop_fd_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return fds[1].revents == 0;
  };
  if (mode_ == Mode::SayBye) {
    send_all(fd, "bye", 3);
    ::shutdown(fd, SHUT_WR);
    // Reads nothing; waits for the other side to go away.
    while (wait(POLLIN)) {
      char c;
      // MSG_PEEK leaves the data in the queue, so the client's bytes really stay unread. Poll
      // would then return at once each time, which is why the loop sleeps between rounds.
      if (::recv(fd, &c, 1, MSG_PEEK) <= 0) break;
      ::usleep(10000);
    }
    ::close(fd);
    return;
  }
  if (mode_ == Mode::SendThenRead) {
    std::vector<char> chunk(65536);
    // Whole chunks are sent, so the total is kSendBytes rounded up to a multiple of 65536. Each
    // byte depends on its offset in the stream, which lets the receiver verify content and order
    // without a stored copy.
    for (std::uint64_t off = 0; off < kSendBytes; off += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = stream_byte(off + i);
      if (!send_all(fd, chunk.data(), chunk.size())) break;
    }
    ::shutdown(fd, SHUT_WR);
    // Reading starts after the sending has ended, so data from the client piles up until then. The
    // half-close tells the client that the stream is complete while its own direction stays open.
    while (wait(POLLIN)) {
      const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      bytes_received_ += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return;
  }
  std::vector<char> buf(65536);
  // Echo, the remaining mode: each block goes back before the next is read, until the client ends
  // its side.
  while (wait(POLLIN)) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    if (!send_all(fd, buf.data(), static_cast<std::size_t>(n))) break;
  }
  ::shutdown(fd, SHUT_WR);
  // Lingers until the peer is gone, like a server that closes after its
  // client.
  while (wait(POLLIN)) {
    char sink[4096];
    if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
  }
  ::close(fd);
}

// The product wraps modulo 2^64 and the cast keeps the low eight bits after the shift. Offsets 0,
// 1 and 2 give 0, 187 and 119, so lost or shifted data shows up in a comparison.
char stream_byte(std::uint64_t i) {
  return static_cast<char>((i * 2654435761u) >> 13);
}

// One deadline covers the whole read, however many pieces arrive. False means timeout, error or an
// early close, and part of the buffer may be filled by then. A length of 0 succeeds without
// touching the socket.
bool recv_exact(int fd, void* data, std::size_t len, std::chrono::milliseconds timeout) {
  char* p = static_cast<char*>(data);
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (len > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    // Both a timeout and an interrupted poll go back to the clock check, which decides whether
    // time is left.
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Distinguishes a clean end from a broken one: an empty string means the peer closed without
// sending, nullopt means a timeout or a receive error, and the partial data is dropped.
std::optional<std::string> recv_to_end(int fd, std::chrono::milliseconds timeout) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// The whole text is sent before reading starts, so it should be short enough for the socket
// buffers along the way.
bool echo_round_trip(int fd, const std::string& text) {
  if (!send_all(fd, text.data(), text.size())) return false;
  std::string back(text.size(), '\0');
  return recv_exact(fd, back.data(), back.size()) && back == text;
}

// Counts this process's established connections to a port on 127.0.0.1. The kernel's TCP table
// covers other processes too, so the inodes of our own sockets are gathered first and used as a
// filter.
int connections_to(std::uint16_t port) {
  std::set<std::string> mine;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (dirent* e = ::readdir(d)) {
      char target[256];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      // readlink adds no terminating zero; one byte is held back for it.
      const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      // "socket:[12345]"
      if (std::strncmp(target, "socket:[", 8) == 0) {
        // "socket:[12345]" has 14 characters. Less the 8 before the number and the closing
        // bracket, 5 remain.
        mine.insert(std::string(target + 8, static_cast<std::size_t>(n) - 9));
      }
    }
    ::closedir(d);
  }
  char remote[32];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  std::istringstream table(read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // header
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream f(line);
    std::string slot, local, rem, state, queues, timer, retr, uid, timeout, inode;
    f >> slot >> local >> rem >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // 01 is ESTABLISHED; a closed connection may linger in other states.
    if (rem == remote && state == "01" && mine.count(inode) != 0) ++count;
  }
  return count;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of zero.
// Its own running time is not cut short.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads the file anew on each call, so it can be polled through wait_until while another process
// is still writing.
bool file_contains(const std::string& path, const std::string& needle) {
  return read_file(path).find(needle) != std::string::npos;
}

// Keeps keys and markers of parallel or repeated runs apart on the shared servers.
std::string unique_name(const std::string& what) {
  return "dovra_" + what + "_" + unique_suffix();
}

}  // namespace dovra::testing::ssh_support
