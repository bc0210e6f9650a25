#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "sql_test_support.hpp"
#include "support/loopback.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using namespace testing::sql;
using testing::call;
using testing::call_async;
using Kind = ScratchDatabase::Kind;
using Clock = std::chrono::steady_clock;

// CLIENT_SSL of the capability flags, in their lower two bytes.
constexpr unsigned char kClientSslHighByte = 0x08;  // 0x0800 >> 8

// Stands between the client and the test MariaDB as a server that offers no
// TLS: it clears CLIENT_SSL in the server's first packet (the protocol 10
// handshake) and relays every other byte unchanged, both ways.
class TlsHidingRelay {
 public:
  explicit TlsHidingRelay(std::uint16_t server_port) : server_port_(server_port) {
    listen_fd_ = testing::listen_local(port_, 16);
    EXPECT_GE(listen_fd_, 0) << std::strerror(errno);
    EXPECT_EQ(::pipe2(stop_pipe_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsHidingRelay() {
    char c = 0;
    [[maybe_unused]] auto n = ::write(stop_pipe_[1], &c, 1);
    thread_.join();
    for (auto& p : pairs_) close_pair(p);
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  TlsHidingRelay(const TlsHidingRelay&) = delete;
  TlsHidingRelay& operator=(const TlsHidingRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Handshakes that offered TLS and reached the client without the offer.
  int hidden() const { return hidden_; }

 private:
  struct Pair {
    int client = -1;
    int server = -1;
    bool greeted = false;  // the handshake has been passed on
    std::string greeting;  // the handshake's bytes until it is whole
  };

  static void close_pair(Pair& p) {
    if (p.client >= 0) ::close(p.client);
    if (p.server >= 0) ::close(p.server);
    p.client = p.server = -1;
  }

  // Clears CLIENT_SSL in a whole protocol 10 handshake packet: after the
  // header come the protocol version, the server version up to its NUL, the
  // connection id (4), the first scramble part (8), a filler (1), then the
  // lower capability bytes, little-endian.
  void hide_tls(std::string& packet) {
    const std::size_t payload = 4;
    if (packet.size() <= payload || static_cast<unsigned char>(packet[payload]) != 10) return;
    const std::size_t nul = packet.find('\0', payload + 1);
    if (nul == std::string::npos) return;
    const std::size_t caps = nul + 1 + 4 + 8 + 1;
    if (caps + 1 >= packet.size()) return;
    auto& high = reinterpret_cast<unsigned char&>(packet[caps + 1]);
    if ((high & kClientSslHighByte) == 0) return;
    high &= static_cast<unsigned char>(~kClientSslHighByte);
    ++hidden_;
  }

  // False when the pair is done (either side closed or failed).
  bool pass_on(Pair& p, bool from_server) {
    char buf[16384];
    const ssize_t n = ::recv(from_server ? p.server : p.client, buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (!from_server) return testing::send_all(p.server, buf, static_cast<std::size_t>(n));
    if (p.greeted) return testing::send_all(p.client, buf, static_cast<std::size_t>(n));
    p.greeting.append(buf, static_cast<std::size_t>(n));
    if (p.greeting.size() < 4) return true;
    const auto* h = reinterpret_cast<const unsigned char*>(p.greeting.data());
    const std::size_t length = h[0] | (h[1] << 8) | (h[2] << 16);
    if (p.greeting.size() < 4 + length) return true;
    std::string first = p.greeting.substr(0, 4 + length);
    hide_tls(first);
    p.greeted = true;
    return testing::send_all(p.client, first.data(), first.size()) &&
           testing::send_all(p.client, p.greeting.data() + first.size(),
                             p.greeting.size() - first.size());
  }

  void serve() {
    for (;;) {
      std::vector<pollfd> fds = {{stop_pipe_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (auto& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      std::size_t i = 2;
      for (auto it = pairs_.begin(); it != pairs_.end(); i += 2) {
        bool open = true;
        if (fds[i].revents != 0) open = pass_on(*it, false);
        if (open && fds[i + 1].revents != 0) open = pass_on(*it, true);
        if (open) {
          ++it;
        } else {
          close_pair(*it);
          it = pairs_.erase(it);
        }
      }
      if (fds[1].revents != 0) {
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = testing::connect_local(server_port_);
        if (server < 0) {
          ::close(client);
          continue;
        }
        pairs_.push_back(Pair{client, server, false, {}});
      }
    }
  }

  std::uint16_t server_port_;
  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<int> hidden_{0};
  std::list<Pair> pairs_;  // used by the serving thread only
  std::thread thread_;
};

bool eventually(const std::function<bool()>& f, std::chrono::milliseconds timeout = 10s) {
  auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

// The relay reaches the server on 127.0.0.1 only.
std::uint16_t local_mysql_port() {
  auto s = mysql();
  EXPECT_EQ(s.host, "127.0.0.1") << "the relay expects the test MariaDB on 127.0.0.1";
  return static_cast<std::uint16_t>(s.port);
}

TEST(MySqlTransport, AServerWithoutTlsIsReachedOverPlainTcp) {
  TlsHidingRelay relay(local_mysql_port());
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  Json config = mysql_config(db.name());
  config["port"] = relay.port();

  auto tested = call(t.app, "test_connection", {{"config", config}});
  EXPECT_EQ(tested.text, "null");
  auto id = connect(t.app, config);
  EXPECT_GE(relay.hidden(), 2) << "the server's TLS offer never went through the relay";
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT 40 + 2 AS answer")["rows"],
            Json::parse("[[42]]"));
  EXPECT_EQ(must_query(t.app, id, db.name(), "SHOW SESSION STATUS LIKE 'Ssl_cipher'")["rows"],
            Json::parse(R"([["Ssl_cipher", ""]])"));

  // Cancel opens a second connection for KILL QUERY: it must get through too.
  auto watcher = connect(t.app, mysql_config(db.name()));
  const std::string marker = unique_name("sleeper");
  auto running = [&] {
    return must_query(t.app, watcher, db.name(),
                      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                      "ID <> CONNECTION_ID() AND INFO LIKE '%" +
                          marker + "%'")["rows"][0][0]
        .get<int>();
  };
  const std::string query_id = new_uuid_v4();
  auto pending = call_async(t.app, "execute_query",
                            {{"connectionId", id},
                             {"database", db.name()},
                             {"query", "SELECT SLEEP(60) AS " + marker},
                             {"queryId", query_id}});
  ASSERT_TRUE(eventually([&] { return running() == 1; })) << "the statement never started";
  EXPECT_EQ(call(t.app, "cancel_query", {{"queryId", query_id}}).text, "null");
  EXPECT_EQ(pending.get().text, "Query cancelled");
  EXPECT_TRUE(eventually([&] { return running() == 0; })) << "KILL QUERY never reached the server";
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT 1")["rows"], Json::parse("[[1]]"));
}

// "localhost" would otherwise mean the client library's default Unix socket,
// where another server (or none) may listen; the test MariaDB has no socket
// there and listens on 127.0.0.1 only.
TEST(MySqlTransport, LocalhostIsReachedOverTcpAtTheGivenPort) {
  TestApp t;
  auto s = mysql();
  Json config = mysql_config(s.database);
  config["host"] = "localhost";
  EXPECT_EQ(call(t.app, "test_connection", {{"config", config}}).text, "null");
  auto id = connect(t.app, config);
  EXPECT_EQ(must_query(t.app, id, s.database, "SELECT @@port AS port")["rows"],
            Json::array({Json::array({s.port})}));
  // A transaction's own connection and a temporary pool open the same way.
  auto tx = call(t.app, "begin_transaction", {{"connectionId", id}, {"database", s.database}});
  ASSERT_TRUE(tx.ok) << tx.text;
  EXPECT_TRUE(call(t.app, "rollback_transaction", {{"transactionId", tx.json()}}).ok);
  ScratchDatabase other(Kind::MySql);
  EXPECT_EQ(must_query(t.app, id, other.name(), "SELECT DATABASE()")["rows"][0][0], other.name());
}

}  // namespace
}  // namespace dovra
