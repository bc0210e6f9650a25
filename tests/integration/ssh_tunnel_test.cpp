// SSH tunnels against the project's sshd (and private sshd instances a test
// owns), forwarding to the real PostgreSQL, MariaDB and Redis servers and to
// small servers inside the test.

#include <hiredis/hiredis.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ssh_test_support.hpp"
#include "ssh_tunnel/effective_config.hpp"
#include "ssh_tunnel/ssh_tunnel.hpp"
#include "support/fake_host.hpp"

namespace dovra::ssh_tunnel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dovra::testing::make_temp_dir;
using dovra::testing::require_env;
using namespace dovra::testing::ssh_support;
using models::SshTunnelConfig;

// Creates its directory through the member initializer, so an object that exists has one, and
// removes the whole tree when the scope ends, also when a failed ASSERT leaves the test early.
struct TempDir {
  fs::path path = make_temp_dir("dovra-ssh-test");
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing. An exception
    // that left this destructor would end the test program.
    fs::remove_all(path, ec);
  }
};

// Base of the tests below. GoogleTest builds a fresh fixture for each test, so the settings in
// server_ are read anew. The helpers return configurations by value, and a test can spoil one
// field of its copy without touching the others.
class SshTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before the test body. The helpers below take TrustStore::user_default() as a default
    // argument, which C++ evaluates at each call, so that happens after $HOME has been set here.
    use_ssh_home();
    server_ = shared_sshd();
  }

  // The working baseline for the shared sshd. The failure cases copy it and change one field, so
  // the error they get can be put down to that field.
  SshTunnelConfig password() const {
    return password_tunnel(server_.host, server_.port, server_.user, server_.password);
  }
  // An absent passphrase and an empty one are different inputs here: the tests pass both
  // std::nullopt and "" and expect the same outcome from a given key.
  SshTunnelConfig key(const std::string& path, std::optional<std::string> passphrase) const {
    return key_tunnel(server_.host, server_.port, server_.user, path, std::move(passphrase));
  }
  // Same user and password as the shared sshd, but the private one has a host key that no
  // known_hosts file lists. For a login to succeed, the caller must also pass a TrustStore that
  // names this port and key.
  SshTunnelConfig password_to(const PrivateSshd& sshd) const {
    return password_tunnel("127.0.0.1", sshd.port(), server_.user, server_.password);
  }

  SshServer server_;
};

std::unique_ptr<SshTunnel> open_or_fail(const SshTunnelConfig& t, std::uint16_t target_port,
                                        const TrustStore& trust = TrustStore::user_default()) {
  auto opened = open_tunnel(t, "127.0.0.1", target_port, trust);
  if (!opened) {
    ADD_FAILURE() << "open_tunnel failed: " << opened.error();
    return nullptr;
  }
  return std::move(*opened);
}

// For tests that expect a failure. If the tunnel opens after all, it is dropped on return and the
// text handed back equals none of the expected messages, so the caller's comparison fails and
// prints what happened.
std::string open_error(const SshTunnelConfig& t, std::uint16_t target_port,
                       const TrustStore& trust = TrustStore::user_default()) {
  auto opened = open_tunnel(t, "127.0.0.1", target_port, trust);
  if (opened) return "(the tunnel opened)";
  return opened.error();
}

// Owns one socket until the end of the scope. A negative value stands for a failed connect and is
// not closed. Tests shut down the sending side through fd while the object keeps ownership.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// ---------------------------------------------------------------- authentication

TEST_F(SshTunnelTest, EachAuthenticationMethodOpensAWorkingTunnel) {
  // Declared before the tunnels, so it is destroyed after them: locals go in reverse order, and
  // the target outlives each forward that leads to it.
  LocalServer echo(LocalServer::Mode::Echo);
  // Takes the working password configuration, changes the method name and adds a key path that
  // cannot be read. If the name were taken for key authentication, loading that file would fail
  // and the case with it.
  auto password_as = [&](const std::string& method) {
    SshTunnelConfig t = password();
    t.auth_method = method;
    t.private_key_path = "/nonexistent/key";  // proves the key is not what logs in
    return t;
  };
  // The key rows cover a plain key with no passphrase and with an empty one, and encrypted keys in
  // two formats. The last three rows fix the fallback: a method spelled "Key", "KEY" or "" logs in
  // with the password.
  const struct {
    std::string name;
    SshTunnelConfig tunnel;
  } cases[] = {
      {"password", password()},
      {"ed25519", key(server_.key_ed25519, std::nullopt)},
      {"ed25519, empty passphrase", key(server_.key_ed25519, "")},
      {"ed25519 with passphrase", key(server_.key_ed25519_pass, server_.key_ed25519_passphrase)},
      {"RSA PEM with passphrase", key(server_.key_rsa_pem, server_.key_rsa_passphrase)},
      {"'Key' means password", password_as("Key")},
      {"'KEY' means password", password_as("KEY")},
      {"empty method means password", password_as("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tunnel = open_or_fail(c.tunnel, echo.port());
    // The failure is already recorded, so the loop goes on and the remaining methods are still
    // tried. The ASSERT further down ends the whole test instead.
    if (!tunnel) continue;
    EXPECT_NE(tunnel->local_port(), 0);
    Fd client(connect_local(tunnel->local_port()));
    ASSERT_GE(client.fd, 0) << std::strerror(errno);
    // Opening the tunnel proves the login; the round trip proves that a channel to the target
    // carries bytes in both directions. The case name in the text makes each payload different.
    EXPECT_TRUE(echo_round_trip(client.fd, "through the tunnel: " + c.name));
  }
}

TEST_F(SshTunnelTest, AuthenticationFailuresSayWhy) {
  TempDir dir;
  // A valid key pair that the server has no record of, so the key loads and the refusal comes from
  // the server. That keeps this case apart from those where loading itself fails.
  const std::string unknown_key = make_unknown_key(dir.path);
  fs::create_directory(dir.path / "a-directory");
  SshTunnelConfig wrong_password = password();
  wrong_password.password = "not the password";
  SshTunnelConfig no_password = password();
  no_password.password.reset();
  SshTunnelConfig wrong_user = password();
  wrong_user.username = unique_name("nouser");
  SshTunnelConfig no_path = key(server_.key_ed25519, std::nullopt);
  no_path.private_key_path.reset();
  // One text covers a wrong password, an unknown user and an unknown key, so the message does not
  // reveal which part the server refused.
  const std::string rejected = "SSH server rejected the credentials";
  const std::string load = "Could not load SSH private key: ";
  const std::string missing = load + "No such file or directory";
  // With prefix_only the text must start with the given words and go on with some reason, whose
  // wording is left open. Otherwise it must match exactly. A path of three spaces counts as a path
  // and ends in "No such file or directory", while an empty or absent one is reported as required.
  const struct {
    std::string name;
    SshTunnelConfig tunnel;
    std::string text;
    bool prefix_only;
  } cases[] = {
      {"wrong password", wrong_password, rejected, false},
      {"absent password (sent empty)", no_password, rejected, false},
      {"unknown user", wrong_user, rejected, false},
      {"key the server does not know", key(unknown_key, std::nullopt), rejected, false},
      {"wrong passphrase", key(server_.key_ed25519_pass, "wrong passphrase"), load, true},
      {"encrypted key, no passphrase", key(server_.key_ed25519_pass, std::nullopt), load, true},
      {"encrypted key, empty passphrase", key(server_.key_ed25519_pass, ""), load, true},
      {"encrypted RSA PEM, no passphrase", key(server_.key_rsa_pem, std::nullopt), load, true},
      {"missing key file", key((dir.path / "missing").string(), std::nullopt), missing, false},
      {"~ is not expanded", key("~/.ssh/id_ed25519", std::nullopt), missing, false},
      {"blank path", key("   ", std::nullopt), missing, false},
      {"directory", key((dir.path / "a-directory").string(), std::nullopt), load + "Is a directory",
       false},
      {"not a key", key(server_.log, std::nullopt), load, true},
      {"empty key path", key("", std::nullopt), "SSH private key path is required", false},
      {"absent key path", no_path, "SSH private key path is required", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The target is a free port with no server of the test behind it. That does not matter,
    // because these cases have to end before anything is forwarded.
    const std::string text = open_error(c.tunnel, free_port());
    if (c.prefix_only) {
      EXPECT_TRUE(text.starts_with(c.text)) << text;
      // The prefix alone would be an error without a cause, so at least one character of reason
      // has to follow it.
      EXPECT_GT(text.size(), c.text.size()) << text;
    } else {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST_F(SshTunnelTest, ConnectFailuresNameTheServer) {
  // A port that was free a moment ago and that the test does not listen on, so connecting to it is
  // refused.
  const std::uint16_t nothing = free_port();
  // Covers a refused port, port 0, an empty host and a name that cannot resolve, since the
  // .invalid domain is reserved for that purpose.
  const struct {
    std::string host;
    std::uint16_t port;
  } cases[] = {
      {"127.0.0.1", nothing},
      {"127.0.0.1", 0},
      {"", nothing},
      {"no-such-host.invalid", nothing},
  };
  for (const auto& c : cases) {
    // Host and port appear as configured, even when they make no sense: an empty host with port
    // 41000 gives "Could not connect to SSH host :41000: ".
    const std::string prefix =
        "Could not connect to SSH host " + c.host + ":" + std::to_string(c.port) + ": ";
    SCOPED_TRACE(prefix);
    const std::string text =
        open_error(password_tunnel(c.host, c.port, server_.user, server_.password), free_port());
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_GT(text.size(), prefix.size()) << "with the reason";
  }
}

TEST_F(SshTunnelTest, KeyPathIsCheckedOnlyAfterConnecting) {
  // Unreachable server: the connection fails first.
  const std::uint16_t nothing = free_port();
  // Both the server and the key path are unusable here, so the message shows which one is looked
  // at first. The empty path is kept for the second half, where only the port changes.
  SshTunnelConfig t = key_tunnel("127.0.0.1", nothing, server_.user, "", std::nullopt);
  const std::string text = open_error(t, free_port());
  EXPECT_TRUE(
      text.starts_with("Could not connect to SSH host 127.0.0.1:" + std::to_string(nothing) + ": "))
      << text;

  // Reachable server: the connection is made (its log shows it), then the
  // missing path is reported.
  PrivateSshd sshd;
  TempDir dir;
  // Trusts the private server's key through a file of the test's own. The second path names no
  // file, so the machine's system-wide known_hosts cannot influence the result.
  const TrustStore trust{write_known_hosts(dir.path, sshd.port(), sshd.host_key()), "/nonexistent"};
  t.port = sshd.port();
  // With a reachable and trusted server the same configuration now gets as far as the key path,
  // which is still empty.
  EXPECT_EQ(open_error(t, free_port(), trust), "SSH private key path is required");
  // The log is written by another process and may lag behind the client's result, so it is polled
  // instead of read once.
  EXPECT_TRUE(wait_until([&] {
    return sshd.log().find("Connection from 127.0.0.1") != std::string::npos;
  })) << sshd.log();
}

// ---------------------------------------------------------------- host keys

TEST_F(SshTunnelTest, UntrustedHostKeysAreRefusedBeforeAnyCredential) {
  TempDir dir;
  // A real ed25519 key that belongs to some other pair. Recorded for the server's address, it
  // looks to the client as if the host key had changed.
  const std::string other_key = read_public_key(make_unknown_key(dir.path) + ".pub");
  // The trust store is built by a function because a known_hosts line contains the port, and the
  // port is known only once the case's own sshd has started.
  const struct {
    std::string name;
    std::function<TrustStore(const PrivateSshd&)> trust;
    std::string problem;
  } cases[] = {
      {"host not in known_hosts", [](const PrivateSshd&) { return TrustStore::user_default(); },
       "is not known for"},
      {"no known_hosts file at all",
       [&](const PrivateSshd&) {
         return TrustStore{(dir.path / "missing").string(), "/nonexistent/ssh_known_hosts"};
       },
       "is not known for"},
      {"host key changed",
       [&](const PrivateSshd& sshd) {
         // A directory named after the port keeps this known_hosts file apart from other files in
         // the shared temporary directory.
         const fs::path sub = dir.path / ("changed-" + std::to_string(sshd.port()));
         fs::create_directory(sub);
         return TrustStore{write_known_hosts(sub, sshd.port(), other_key), "/nonexistent"};
       },
       "does not match the key recorded for"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case gives a new, empty log. The search for forbidden words below then
    // sees this one connection and nothing from earlier cases.
    PrivateSshd sshd;
    const std::string server = "127.0.0.1:" + std::to_string(sshd.port());
    const std::string text = open_error(password_to(sshd), free_port(), c.trust(sshd));
    EXPECT_TRUE(text.starts_with("Could not connect to SSH host " + server +
                                 ": host key verification failed: "))
        << text;
    // The message must state the problem, name the host in the bracketed form that known_hosts
    // uses for a port other than 22, and give the ssh command that would record the key.
    EXPECT_NE(text.find(c.problem), std::string::npos) << text;
    EXPECT_NE(text.find("[127.0.0.1]:" + std::to_string(sshd.port())), std::string::npos) << text;
    EXPECT_NE(text.find("once with ssh (ssh -p " + std::to_string(sshd.port()) + " 127.0.0.1)"),
              std::string::npos)
        << text;
    // sshd saw the connection end before any authentication request: it
    // logs every attempt, with the user name.
    ASSERT_TRUE(wait_until([&] { return sshd.log().find("[preauth]") != std::string::npos; }))
        << sshd.log();
    // Copied after "[preauth]" has appeared, which marks the end of a connection that did not
    // authenticate. Checked earlier, the log could lack the words merely because sshd had not
    // written them yet.
    const std::string log = sshd.log();
    // Words that sshd logs for accepted, failed or attempted logins. Finding one would mean that
    // authentication had begun although the host key was refused.
    for (const char* word : {"Accepted", "Failed", "Invalid user", "password", "publickey"}) {
      EXPECT_EQ(log.find(word), std::string::npos) << word << " in:\n" << log;
    }
    EXPECT_EQ(log.find(server_.user), std::string::npos) << log;
  }

  // The same server and credentials with its key recorded: the password is
  // sent, and sshd logs it. (A "%" in the path is no escape for libssh.)
  PrivateSshd sshd;
  const fs::path odd = dir.path / "100%home";
  fs::create_directory(odd);
  const TrustStore trust{write_known_hosts(odd, sshd.port(), sshd.host_key()), "/nonexistent"};
  // The target port has no listener, yet the tunnel must open, since the target is not contacted
  // until a local client connects.
  auto tunnel = open_or_fail(password_to(sshd), free_port(), trust);
  EXPECT_NE(tunnel, nullptr);
  EXPECT_TRUE(wait_until([&] {
    return sshd.log().find("Accepted password for " + server_.user) != std::string::npos;
  })) << sshd.log();
}

TEST_F(SshTunnelTest, RevokedHostKeysAreRefusedWhateverElseListsThem) {
  // One server for the whole table, so its log grows from case to case. The offsets taken in the
  // loop cut out the part that belongs to the current step.
  PrivateSshd sshd;
  TempDir dir;
  const std::string server = "127.0.0.1:" + std::to_string(sshd.port());
  const std::string name = "[127.0.0.1]:" + std::to_string(sshd.port());
  const std::string key = sshd.host_key();
  // Lets a row revoke a key the server does not use, which must leave the server's own key
  // accepted.
  const std::string other_key = read_public_key(make_unknown_key(dir.path) + ".pub");
  const std::string plain = name + " " + key;
  // The same entry with its host name hashed, which makes the name unreadable in the file. Rows
  // use it both as a trusting line and behind @revoked.
  const std::string hashed = hashed_known_hosts_line(dir.path, plain);
  // Tells which file holds the revoking line, and Nowhere means that the server's key must be
  // accepted. The expected verdict and the file named in the error both follow from it.
  enum class In { Nowhere, UserFile, SystemFile };
  // A matching @revoked line has to win over a plain line for the same key, whichever comes first
  // and whichever file holds it. It must not apply when it names another port, another key, or
  // excludes this host: in "*,!name" the negated pattern takes the host out although "*" matches
  // it.
  const struct {
    std::string what;
    std::vector<std::string> user_lines;
    std::vector<std::string> system_lines;
    In revoked_in;
    std::size_t line;  // of the revoking line, 1-based
  } cases[] = {
      {"a plain line", {plain}, {}, In::Nowhere, 0},
      {"a hashed line", {hashed}, {}, In::Nowhere, 0},
      {"a plain line in the system file", {}, {plain}, In::Nowhere, 0},
      {"@revoked [host]:port beside a plain line", {plain, "@revoked " + plain}, {}, In::UserFile, 2},
      {"@revoked with a hashed name", {plain, "@revoked " + hashed}, {}, In::UserFile, 2},
      {"@revoked * in the system file while the user's file lists the key",
       {plain},
       {"@revoked * " + key},
       In::SystemFile,
       1},
      {"@revoked in the system file, the user's file without the host",
       {},
       {plain, "@revoked " + plain},
       In::SystemFile,
       2},
      {"@revoked with a wildcard port, before the plain line",
       {"# trusted once", "@revoked [127.0.0.1]:*\t" + key + " old key", plain},
       {},
       In::UserFile,
       2},
      {"@revoked for another port", {plain, "@revoked [127.0.0.1]:1 " + key}, {}, In::Nowhere, 0},
      {"@revoked of another key", {plain, "@revoked * " + other_key}, {}, In::Nowhere, 0},
      {"@revoked for every host but this one",
       {plain},
       {"@revoked *,!" + name + " " + key},
       In::Nowhere,
       0},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path sub = dir.path / ("case-" + std::to_string(index++));
    fs::create_directory(sub);
    // Returns the path even when there are no lines and no file is created, so a row with an empty
    // list also tests a trust store whose file is missing. The stream closes on return, and the
    // lines are on disk before anyone reads them.
    auto write_lines = [&](const char* file, const std::vector<std::string>& lines) {
      const std::string path = (sub / file).string();
      if (lines.empty()) return path;  // no such file
      std::ofstream out(path);
      for (const auto& l : lines) out << l << "\n";
      return path;
    };
    const TrustStore trust{write_lines("known_hosts", c.user_lines),
                           write_lines("ssh_known_hosts", c.system_lines)};

    // The table says what OpenSSH's own client does with these files.
    const std::size_t before_openssh = sshd.log().size();
    // Checks the table itself against OpenSSH before the tunnel is tried, so a wrong expectation
    // in a row shows up here and not as a tunnel failure.
    EXPECT_EQ(openssh_verdict(sub, sshd.port(), trust.user_file, trust.system_file),
              c.revoked_in == In::Nowhere ? OpenSshVerdict::Accepted : OpenSshVerdict::Revoked);
    ASSERT_TRUE(wait_until([&] {
      return sshd.log().find("[preauth]", before_openssh) != std::string::npos;
    })) << sshd.log();

    // Taken after the OpenSSH connection has been logged as ended, so the slice returned by
    // since() starts with the tunnel's own connection.
    const std::size_t before = sshd.log().size();
    auto since = [&] { return sshd.log().substr(before); };
    auto opened = open_tunnel(password_to(sshd), "127.0.0.1", free_port(), trust);
    if (c.revoked_in == In::Nowhere) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_TRUE(wait_until([&] {
        return since().find("Accepted password for " + server_.user) != std::string::npos;
      })) << since();
      // Drops the tunnel, and with no forward open its SSH session ends too.
      opened->reset();
      // Its end is logged before the next case looks.
      EXPECT_TRUE(wait_until([&] {
        return since().find("Closing connection to 127.0.0.1") != std::string::npos;
      })) << since();
      continue;
    }
    ASSERT_FALSE(opened);
    // The error has to name the file that holds the revoking line. When the user's file lists the
    // key as trusted, it is still the system file that must be named if the revocation stands
    // there.
    const std::string& file = c.revoked_in == In::UserFile ? trust.user_file : trust.system_file;
    // The expected text stops at "SHA256:" because the server makes a fresh host key, so its
    // fingerprint differs from run to run.
    EXPECT_TRUE(opened.error().starts_with("Could not connect to SSH host " + server +
                                           ": host key verification failed: the server's host "
                                           "key (ssh-ed25519 SHA256:"))
        << opened.error();
    EXPECT_NE(opened.error().find("was revoked: line " + std::to_string(c.line) + " of " + file +
                                  " marks it @revoked"),
              std::string::npos)
        << opened.error();
    // Nothing was sent: sshd saw the connection end before any
    // authentication request, which it would log with the user name.
    ASSERT_TRUE(wait_until([&] { return since().find("[preauth]") != std::string::npos; }))
        << since();
    // Uses the slice, not the whole log: earlier accepted cases on the same server have left
    // "Accepted password" and the user name in it.
    const std::string log = since();
    for (const char* word : {"Accepted", "Failed", "Invalid user", "password", "publickey"}) {
      EXPECT_EQ(log.find(word), std::string::npos) << word << " in:\n" << log;
    }
    EXPECT_EQ(log.find(server_.user), std::string::npos) << log;
  }
}

// ---------------------------------------------------------------- forwarding

TEST_F(SshTunnelTest, ForwardsRealPostgresMariadbAndRedisClients) {
  {
    SCOPED_TRACE("PostgreSQL");
    // Kept as text because the value serves twice: converted as the tunnel's target, and compared
    // with the port the server reports.
    const std::string pg_port = require_env("DOVRA_TEST_PG_PORT");
    auto tunnel = open_or_fail(password(), static_cast<std::uint16_t>(std::stoi(pg_port)));
    ASSERT_NE(tunnel, nullptr);
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(tunnel->local_port()) +
                                 " user=" + require_env("DOVRA_TEST_PG_USER") +
                                 " password=" + require_env("DOVRA_TEST_PG_PASSWORD") +
                                 " dbname=" + require_env("DOVRA_TEST_PG_DATABASE") +
                                 " connect_timeout=20";
    PGconn* pg = PQconnectdb(conninfo.c_str());
    ASSERT_EQ(PQstatus(pg), CONNECTION_OK) << PQerrorMessage(pg);
    // The server reports the port it listens on, which differs from the tunnel's local port, so a
    // match shows that the query reached the intended server. The 100000 characters check that a
    // longer reply arrives whole.
    PGresult* r = PQexec(pg, "SELECT current_setting('port'), repeat('x', 100000)");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(pg);
    EXPECT_EQ(std::string(PQgetvalue(r, 0, 0)), pg_port);
    EXPECT_EQ(std::string(PQgetvalue(r, 0, 1)), std::string(100000, 'x'));
    PQclear(r);
    PQfinish(pg);
  }
  {
    SCOPED_TRACE("MariaDB (the server speaks first)");
    const std::string my_port = require_env("DOVRA_TEST_MYSQL_PORT");
    // MariaDB sends its greeting before the client says anything. The forward must therefore carry
    // data from the target without waiting for a first byte from the local side.
    auto tunnel = open_or_fail(key(server_.key_ed25519, std::nullopt),
                               static_cast<std::uint16_t>(std::stoi(my_port)));
    ASSERT_NE(tunnel, nullptr);
    MYSQL* my = mysql_init(nullptr);
    unsigned int timeout = 20;
    mysql_optionsv(my, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // The address is numeric on purpose: for the name "localhost" the client library would use a
    // Unix socket and bypass the tunnel.
    ASSERT_NE(mysql_real_connect(my, "127.0.0.1", require_env("DOVRA_TEST_MYSQL_USER").c_str(),
                                 require_env("DOVRA_TEST_MYSQL_PASSWORD").c_str(),
                                 require_env("DOVRA_TEST_MYSQL_DATABASE").c_str(),
                                 tunnel->local_port(), nullptr, 0),
              nullptr)
        << mysql_error(my);
    ASSERT_EQ(mysql_query(my, "SELECT @@port"), 0) << mysql_error(my);
    MYSQL_RES* res = mysql_store_result(my);
    ASSERT_NE(res, nullptr);
    MYSQL_ROW row = mysql_fetch_row(res);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(std::string(row[0]), my_port);
    mysql_free_result(res);
    mysql_close(my);
  }
  {
    SCOPED_TRACE("Redis");
    auto tunnel =
        open_or_fail(key(server_.key_rsa_pem, server_.key_rsa_passphrase),
                     static_cast<std::uint16_t>(std::stoi(require_env("DOVRA_TEST_REDIS_PORT"))));
    ASSERT_NE(tunnel, nullptr);
    redisContext* rc = redisConnect("127.0.0.1", tunnel->local_port());
    // redisConnect can return null or a context with err set, so both are checked before the
    // context is used.
    ASSERT_TRUE(rc != nullptr && rc->err == 0) << (rc ? rc->errstr : "no context");
    // Passes explicit lengths, so a value may hold any byte. The pointers refer to the strings in
    // words, which live until the blocking call returns. The caller owns the reply and must free
    // it.
    auto command = [&](std::vector<std::string> words) {
      std::vector<const char*> argv;
      std::vector<size_t> lens;
      for (auto& w : words) {
        argv.push_back(w.data());
        lens.push_back(w.size());
      }
      return static_cast<redisReply*>(
          redisCommandArgv(rc, static_cast<int>(argv.size()), argv.data(), lens.data()));
    };
    redisReply* reply = command(
        {"AUTH", require_env("DOVRA_TEST_REDIS_USER"), require_env("DOVRA_TEST_REDIS_PASSWORD")});
    ASSERT_NE(reply, nullptr) << rc->errstr;
    // A successful AUTH answers with a status reply, while a refused one gives an error reply, so
    // a non-null pointer alone would not prove the login.
    EXPECT_EQ(reply->type, REDIS_REPLY_STATUS);
    freeReplyObject(reply);
    // The Redis server is shared, so a unique key keeps this run from overwriting another's data.
    // It is deleted again below.
    const std::string key_name = unique_name("tunnel");
    // 1 << 20 is 1048576 bytes, sent in one command and read back in one reply, so a large value
    // crosses the tunnel once in each direction.
    const std::string value(1 << 20, 'v');
    freeReplyObject(command({"SET", key_name, value}));
    reply = command({"GET", key_name});
    ASSERT_NE(reply, nullptr) << rc->errstr;
    EXPECT_EQ(std::string(reply->str, reply->len), value);
    freeReplyObject(reply);
    freeReplyObject(command({"DEL", key_name}));
    redisFree(rc);
  }
}

// Result of read_stream(). If ended is false and error is 0, neither the end nor a failed read was
// seen and the time limit ran out.
struct Received {
  std::uint64_t bytes = 0;
  std::uint64_t mismatches = 0;  // bytes that differ from stream_byte()
  bool ended = false;            // a clean end of stream
  int error = 0;                 // errno of a failed read
};

// Reads `fd` to its end (or for at most `limit`), checking each byte against
// stream_byte().
Received read_stream(int fd, std::chrono::seconds limit) {
  Received got;
  std::vector<char> buf(1 << 16);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < limit) {
    pollfd pfd{fd, POLLIN, 0};
    // Waits at most a second at a time, so the limit is looked at even when no data comes. A
    // time-out and a failed poll both lead back to that check.
    if (::poll(&pfd, 1, 1000) <= 0) continue;
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // recv returns 0 for an orderly end and a negative value for an error such as a reset.
      // Keeping the two apart lets callers insist on a clean end.
      got.ended = n == 0;
      got.error = n < 0 ? errno : 0;
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      // got.bytes is the stream position of the first byte in the buffer. After 65536 bytes, the
      // next buffer's byte 0 is compared with stream_byte(65536). Each comparison adds 0 or 1, so
      // lost or reordered data shows up as a count.
      got.mismatches += buf[static_cast<std::size_t>(i)] !=
                        stream_byte(got.bytes + static_cast<std::uint64_t>(i));
    }
    // Advanced after the comparison loop, which needs the old value as its base.
    got.bytes += static_cast<std::uint64_t>(n);
  }
  return got;
}

// Streams `total` bytes through `port` (an echo server behind it) in both
// directions at once and checks every byte that comes back.
void stream_through(std::uint16_t port, std::uint64_t total) {
  Fd client(connect_local(port));
  ASSERT_GE(client.fd, 0);
  // Writing needs a thread of its own. The echo comes back while data is still going out, and if
  // nobody read it the buffers along the way would fill and both sides would block.
  std::thread writer([&] {
    std::vector<char> chunk(1 << 16);
    // Sends whole chunks of 65536 bytes, so total has to be a multiple of that for the byte count
    // to match. The callers pass 50 MiB, which is 800 chunks, and 8 MiB, which is 128.
    for (std::uint64_t off = 0; off < total; off += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = stream_byte(off + i);
      if (!send_all(client.fd, chunk.data(), chunk.size())) return;
    }
    ::shutdown(client.fd, SHUT_WR);
  });
  // Returns at the end of the stream, which the echo server produces after the writer has shut
  // down its side and all data has come back.
  const Received got = read_stream(client.fd, 120s);
  if (!got.ended) ::shutdown(client.fd, SHUT_RDWR);  // lets the writer end
  writer.join();
  EXPECT_TRUE(got.ended) << "no end of stream after the echo: " << std::strerror(got.error);
  // Checked besides the mismatches because a stream that was cut short could have every received
  // byte right.
  EXPECT_EQ(got.bytes, total);
  EXPECT_EQ(got.mismatches, 0u);
}

TEST_F(SshTunnelTest, CarriesFiftyMegabytesEachWay) {
  LocalServer echo(LocalServer::Mode::Echo);
  auto tunnel = open_or_fail(key(server_.key_ed25519, std::nullopt), echo.port());
  ASSERT_NE(tunnel, nullptr);
  const auto start = std::chrono::steady_clock::now();
  // 50ull << 20 is 52428800 bytes out and the same number back. The time is printed for
  // information and has no limit of its own.
  stream_through(tunnel->local_port(), 50ull << 20);
  std::printf("50 MiB each way through one forward: %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

TEST_F(SshTunnelTest, KeyExchangesInMidTransferDoNotStallIt) {
  // The server renews the session keys after every MiB (a dozen times
  // here): channel writes wait for each exchange to end, and go on after it.
  PrivateSshd sshd("RekeyLimit 1M\n");
  TempDir dir;
  const TrustStore trust{write_known_hosts(dir.path, sshd.port(), sshd.host_key()), "/nonexistent"};
  LocalServer echo(LocalServer::Mode::Echo);
  auto tunnel = open_or_fail(password_to(sshd), echo.port(), trust);
  ASSERT_NE(tunnel, nullptr);
  stream_through(tunnel->local_port(), 8ull << 20);
}

TEST_F(SshTunnelTest, TenConnectionsShareOneSshSession) {
  const std::string pg_port = require_env("DOVRA_TEST_PG_PORT");
  // A baseline, since this process may already hold connections to the shared sshd. The checks
  // below look at the difference from it.
  const int before = connections_to(server_.port);
  auto tunnel = open_or_fail(password(), static_cast<std::uint16_t>(std::stoi(pg_port)));
  ASSERT_NE(tunnel, nullptr);
  // The SSH session exists as soon as the tunnel is open, before any local client has connected.
  EXPECT_EQ(connections_to(server_.port), before + 1);
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(tunnel->local_port()) +
                               " user=" + require_env("DOVRA_TEST_PG_USER") +
                               " password=" + require_env("DOVRA_TEST_PG_PASSWORD") +
                               " dbname=" + require_env("DOVRA_TEST_PG_DATABASE") +
                               " connect_timeout=20";
  // Has its full size before the threads start. Each thread writes to its own element through a
  // reference, so the vector must not grow while they run.
  std::vector<PGconn*> conns(10, nullptr);
  std::vector<std::thread> openers;
  for (auto& c : conns)
    openers.emplace_back([&c, &conninfo] { c = PQconnectdb(conninfo.c_str()); });
  // Joining makes each thread's result visible here. Before that, reading the pointers would be a
  // data race.
  for (auto& t : openers) t.join();
  std::set<std::string> backends;
  for (PGconn* c : conns) {
    ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    PGresult* r = PQexec(c, "SELECT pg_backend_pid()");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(c);
    // Ten different process ids show ten separate PostgreSQL sessions, so the local connections
    // were not merged into fewer.
    backends.insert(PQgetvalue(r, 0, 0));
    PQclear(r);
  }
  EXPECT_EQ(backends.size(), 10u);
  EXPECT_EQ(connections_to(server_.port), before + 1) << "one SSH session carries all ten";
  // The clients close first and the tunnel is released next. With no forward left, nothing keeps
  // the SSH session open.
  for (PGconn* c : conns) PQfinish(c);
  tunnel.reset();
  // Released, and its last forward ended: the SSH connection closes.
  EXPECT_TRUE(wait_until([&] { return connections_to(server_.port) == before; }));
}

TEST_F(SshTunnelTest, UnreachableTargetClosesEachLocalConnection) {
  // Opening succeeds although nothing listens at the target, because the failure belongs to each
  // forwarded connection and not to the tunnel.
  auto tunnel = open_or_fail(password(), free_port());
  ASSERT_NE(tunnel, nullptr);
  // Repeating it shows that one refused channel does not end the listener or the session behind
  // it.
  for (int i = 0; i < 3; ++i) {
    Fd client(connect_local(tunnel->local_port()));
    ASSERT_GE(client.fd, 0) << "accepted, then closed";
    const auto got = recv_to_end(client.fd);
    // recv_to_end() gives nullopt on an error or time-out, so this asks for an orderly close
    // rather than a reset or a hang.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "") << "no byte either way";
  }
}

TEST_F(SshTunnelTest, EndOfStreamTravelsBothWays) {
  LocalServer echo(LocalServer::Mode::Echo);
  LocalServer bye(LocalServer::Mode::SayBye);
  auto to_echo = open_or_fail(password(), echo.port());
  auto to_bye = open_or_fail(password(), bye.port());
  ASSERT_TRUE(to_echo && to_bye);
  {
    SCOPED_TRACE("the client closes its sending side at once");
    Fd client(connect_local(to_echo->local_port()));
    ::shutdown(client.fd, SHUT_WR);
    // An empty string means a clean end with no data, while nullopt would mean a reset or a
    // time-out.
    EXPECT_EQ(recv_to_end(client.fd), std::optional<std::string>(""));
    // This is the first client on the echo server, so the count must become 1. It shows that a
    // connection that carries no byte is still forwarded and not dropped halfway.
    EXPECT_TRUE(wait_until([&] { return echo.connections() == 1; })) << "the channel was opened";
  }
  {
    SCOPED_TRACE("what was sent before the end comes back");
    Fd client(connect_local(to_echo->local_port()));
    ASSERT_TRUE(send_all(client.fd, "abc", 3));
    ::shutdown(client.fd, SHUT_WR);
    EXPECT_EQ(recv_to_end(client.fd), std::optional<std::string>("abc"));
  }
  {
    SCOPED_TRACE("the server ends first while a request is in flight");
    Fd client(connect_local(to_bye->local_port()));
    ASSERT_TRUE(send_all(client.fd, "request", 7));
    // The server leaves the request unread, and its answer must still arrive complete and be
    // followed by a clean end.
    EXPECT_EQ(recv_to_end(client.fd), std::optional<std::string>("bye"));
  }
}

TEST_F(SshTunnelTest, ServerEndingFirstWhileTheClientSendsLosesNoByte) {
  // The server sends 3 MiB and ends its sending side while the client is
  // still writing: the client gets every byte and then a clean end, and
  // what it goes on sending still reaches the server.
  LocalServer server(LocalServer::Mode::SendThenRead);
  auto tunnel = open_or_fail(password(), server.port());
  ASSERT_NE(tunnel, nullptr);
  Fd client(connect_local(tunnel->local_port()));
  ASSERT_GE(client.fd, 0);
  std::atomic<bool> stop{false};
  // Needs no atomic: the writer alone changes it, and the test reads it after join().
  std::uint64_t sent = 0;
  std::thread writer([&] {
    const std::vector<char> chunk(16384, 'c');
    while (!stop.load()) {
      // The short time-out lets the loop notice stop within about 50 ms even when the socket
      // accepts no more data.
      pollfd pfd{client.fd, POLLOUT, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      // poll promises room for some bytes, not for the whole 16384, and a blocking send could wait
      // past stop. MSG_DONTWAIT makes it send what fits, and MSG_NOSIGNAL turns a broken
      // connection into an error instead of a SIGPIPE.
      const ssize_t n =
          ::send(client.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n < 0) return;
      // Counts what the kernel accepted, which can be less than a chunk. The comparison with the
      // server's count at the end depends on this being exact.
      sent += static_cast<std::uint64_t>(n);
    }
    ::shutdown(client.fd, SHUT_WR);
  });
  // The writer keeps sending during the whole read, so the server's data and its end have to get
  // through against traffic in the other direction.
  const Received got = read_stream(client.fd, 60s);
  stop = true;
  writer.join();
  EXPECT_TRUE(got.ended) << "no clean end of stream: " << std::strerror(got.error);
  // 3ull << 20 is 3145728 bytes.
  EXPECT_EQ(got.bytes, LocalServer::kSendBytes);
  EXPECT_EQ(got.mismatches, 0u);
  EXPECT_GT(sent, 0u);
  // Equality means that no client byte was lost after the server had ended its side. The server
  // may still be reading, so the count is polled.
  EXPECT_TRUE(wait_until([&] { return server.bytes_received() == sent; }))
      << server.bytes_received() << " of " << sent << " bytes reached the server";
}

TEST_F(SshTunnelTest, AcceptSurvivesRunningOutOfDescriptors) {
  LocalServer echo(LocalServer::Mode::Echo);
  auto tunnel = open_or_fail(password(), echo.port());
  ASSERT_NE(tunnel, nullptr);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  // At most 512 descriptors keeps the fill loop short, and min avoids raising a lower limit. Only
  // the soft limit changes, so the old value can be restored without privileges.
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  // Duplicates descriptor 0 until the process has none left. The tunnel runs in this same process,
  // so it is under the same limit.
  for (;;) {
    const int fd = ::dup(0);
    if (fd < 0) break;
    fillers.push_back(fd);
  }
  ASSERT_FALSE(fillers.empty());
  // One free descriptor, for the client: the tunnel's accept gets EMFILE.
  ::close(fillers.back());
  fillers.pop_back();
  // Takes the one free descriptor. Connecting works even though the tunnel cannot accept yet,
  // because the kernel completes the handshake and queues the connection.
  Fd client(connect_local(tunnel->local_port()));
  ASSERT_GE(client.fd, 0) << std::strerror(errno);
  // Gives the tunnel time to try the accept and fail before descriptors become available again.
  std::this_thread::sleep_for(300ms);
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &old);
  // Uses the connection made during the shortage, so it passes only if the tunnel went back to
  // accepting and picked that one up.
  EXPECT_TRUE(echo_round_trip(client.fd, "accepted once descriptors were free again"));
}

// ---------------------------------------------------------------- lifetimes

TEST_F(SshTunnelTest, DroppingTheTunnelRefusesNewConnectionsWhileOpenOnesGoOn) {
  LocalServer echo(LocalServer::Mode::Echo);
  const int before = connections_to(server_.port);
  auto tunnel = open_or_fail(password(), echo.port());
  ASSERT_NE(tunnel, nullptr);
  // Copied because the tunnel object is gone when the port is tried again.
  const std::uint16_t port = tunnel->local_port();
  Fd running(connect_local(port));
  // The round trip makes sure that the forward is running before the drop. A connection that was
  // merely queued at the listener would be a different case.
  ASSERT_TRUE(echo_round_trip(running.fd, "before the drop"));

  const auto dropping = std::chrono::steady_clock::now();
  tunnel.reset();
  // It would wait forever if it waited for the open forward.
  EXPECT_LT(std::chrono::steady_clock::now() - dropping, 1s) << "dropping never waits";
  // The failed connect leaves its reason in errno, which the next line reads, so no other call
  // should come between them.
  EXPECT_EQ(connect_local(port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  EXPECT_TRUE(echo_round_trip(running.fd, "after the drop"));
  EXPECT_TRUE(echo_round_trip(running.fd, std::string(1 << 20, 'm')));
  EXPECT_EQ(connections_to(server_.port), before + 1) << "the session lives on for the forward";
  ::shutdown(running.fd, SHUT_WR);
  // Ending the client's side lets the echo server finish, and with that the last forward. This is
  // what allows the SSH connection to close below.
  EXPECT_EQ(recv_to_end(running.fd), std::optional<std::string>(""));
  EXPECT_TRUE(wait_until([&] { return connections_to(server_.port) == before; }))
      << "the session ends with its last forward";
}

TEST_F(SshTunnelTest, RunningQueryCompletesAfterTheTunnelIsDropped) {
  auto tunnel = open_or_fail(
      password(), static_cast<std::uint16_t>(std::stoi(require_env("DOVRA_TEST_PG_PORT"))));
  ASSERT_NE(tunnel, nullptr);
  const std::uint16_t port = tunnel->local_port();
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port) +
                               " user=" + require_env("DOVRA_TEST_PG_USER") +
                               " password=" + require_env("DOVRA_TEST_PG_PASSWORD") +
                               " dbname=" + require_env("DOVRA_TEST_PG_DATABASE");
  PGconn* pg = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(pg), CONNECTION_OK) << PQerrorMessage(pg);
  ASSERT_EQ(PQsendQuery(pg, "SELECT pg_sleep(1.5), 'finished'"), 1);
  // Leaves the query running when the tunnel is dropped: of its 1.5 seconds about 1.2 are still to
  // come.
  std::this_thread::sleep_for(300ms);
  tunnel.reset();
  EXPECT_EQ(connect_local(port), -1);
  // Blocks until the server answers, so the result has to travel through a forward whose tunnel
  // object no longer exists.
  PGresult* r = PQgetResult(pg);
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(pg);
  EXPECT_EQ(std::string(PQgetvalue(r, 0, 1)), "finished");
  PQclear(r);
  while ((r = PQgetResult(pg)) != nullptr) PQclear(r);
  // A second query over the same connection shows that the forward carries on in both directions
  // and did not just deliver what was pending.
  r = PQexec(pg, "SELECT 'still usable'");
  EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(pg);
  PQclear(r);
  PQfinish(pg);
}

TEST_F(SshTunnelTest, KillingTheSshConnectionEndsForwardsWithoutHanging) {
  // Its sessions are killed below, which on the shared sshd would break other connections.
  PrivateSshd sshd;
  TempDir dir;
  const TrustStore trust{write_known_hosts(dir.path, sshd.port(), sshd.host_key()), "/nonexistent"};
  LocalServer echo(LocalServer::Mode::Echo);
  auto to_pg =
      open_or_fail(password_to(sshd),
                   static_cast<std::uint16_t>(std::stoi(require_env("DOVRA_TEST_PG_PORT"))), trust);
  // A second tunnel with an SSH session of its own, so the kill hits one idle forward that waits
  // for an answer and one that is full of data.
  auto to_echo = open_or_fail(password_to(sshd), echo.port(), trust);
  ASSERT_TRUE(to_pg && to_echo);
  const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(to_pg->local_port()) +
                               " user=" + require_env("DOVRA_TEST_PG_USER") +
                               " password=" + require_env("DOVRA_TEST_PG_PASSWORD") +
                               " dbname=" + require_env("DOVRA_TEST_PG_DATABASE");
  PGconn* pg = PQconnectdb(conninfo.c_str());
  ASSERT_EQ(PQstatus(pg), CONNECTION_OK) << PQerrorMessage(pg);
  ASSERT_EQ(PQsendQuery(pg, "SELECT pg_sleep(5)"), 1);

  // A transfer in full flow on the other tunnel.
  Fd stream(connect_local(to_echo->local_port()));
  ASSERT_TRUE(echo_round_trip(stream.fd, "flowing"));
  std::atomic<bool> writer_done{false};
  // Up to 3200 chunks of 64 KiB, 200 MiB in all, so that the transfer is still running when the
  // sessions are killed. A failed send ends it early.
  std::thread writer([&] {
    std::vector<char> chunk(1 << 16, 'k');
    for (int i = 0; i < 200 * 16; ++i) {
      if (!send_all(stream.fd, chunk.data(), chunk.size())) break;
    }
    writer_done = true;
  });
  // Atomic because the reader adds to it while the test thread polls it.
  std::atomic<std::uint64_t> received{0};
  std::thread reader([&] {
    std::vector<char> buf(1 << 16);
    for (;;) {
      const ssize_t n = ::recv(stream.fd, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      received += static_cast<std::uint64_t>(n);
    }
  });
  // Waits for more than 4194304 bytes to come back, which proves that data flows both ways before
  // the connection is cut.
  ASSERT_TRUE(wait_until([&] { return received > (4u << 20); }, 60s));

  std::this_thread::sleep_for(200ms);
  const auto killed = std::chrono::steady_clock::now();
  // Returns how many sessions were killed. With 0 the rest of the test would pass or fail without
  // having cut anything.
  ASSERT_GT(sshd.kill_sessions(), 0);

  PGresult* r = PQgetResult(pg);
  // A lost connection reaches libpq as a fatal error result, so PQgetResult must return one
  // instead of blocking.
  EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR);
  EXPECT_NE(std::string(PQerrorMessage(pg)), "") << "the driver reports its own error";
  PQclear(r);
  reader.join();  // end of stream or reset, not a hang
  ::shutdown(stream.fd, SHUT_RDWR);
  writer.join();
  // Covers the query's error and the end of both threads, so a side that noticed the loss late
  // would show here.
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
  PQfinish(pg);

  // The tunnel is still registered: new connections are accepted and
  // closed at once.
  Fd late(connect_local(to_pg->local_port()));
  ASSERT_GE(late.fd, 0);
  // The local listener still accepts, but the SSH session behind it is dead. The client must get
  // an orderly end within 10 seconds and not wait for data.
  EXPECT_EQ(recv_to_end(late.fd, 10s), std::optional<std::string>(""));
}

// ---------------------------------------------------------------- effective configuration

TEST_F(SshTunnelTest, EffectiveConfigPointsAtTheTunnel) {
  // Fills fields that have nothing to do with the tunnel as well, so that the comparison of whole
  // configurations below would notice if one were lost or altered.
  models::ConnectionConfig config;
  config.id = "saved-id";
  config.name = "through a tunnel";
  config.db_type = "sqlite";  // never uses host and port; the tunnel opens all the same
  config.host = "db.internal";
  config.port = 5432;
  config.username = "u";
  config.password = "p";
  config.database = "main";
  config.filename = "/tmp/x.sqlite";
  config.ssh_tunnel = password();

  auto first = resolve_effective_config(config);
  // The same input resolved twice must give two independent tunnels, each with a local port of its
  // own, while both are open.
  auto second = resolve_effective_config(config);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE(first->tunnel && second->tunnel);
  // A copy in which host and port alone are replaced. The comparison therefore also requires the
  // SSH settings and the original credentials to be still present in the result.
  models::ConnectionConfig expected = config;
  expected.host = "127.0.0.1";
  expected.port = first->tunnel->local_port();
  EXPECT_EQ(first->config, expected);
  EXPECT_NE(first->tunnel->local_port(), second->tunnel->local_port());
  // The local port must not be the SSH server's port, which would send the database client
  // straight to sshd.
  EXPECT_NE(first->tunnel->local_port(), config.ssh_tunnel->port);

  // A failure is passed up unchanged.
  const std::uint16_t nothing = free_port();
  // Breaks the SSH port in the input after the first two results are in use. The new attempt has
  // to fail with the same text that open_tunnel() gives for a refused connection.
  config.ssh_tunnel->port = nothing;
  auto failed = resolve_effective_config(config);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with(
      "Could not connect to SSH host 127.0.0.1:" + std::to_string(nothing) + ": "))
      << failed.error();
}

}  // namespace
}  // namespace dovra::ssh_tunnel
