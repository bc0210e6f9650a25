// connect, test_connection and disconnect with an SSH tunnel: the commands
// the page sends, against the project's sshd, PostgreSQL and MariaDB.

#include <chrono>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/dispatch/connection_pool.hpp"
#include "sql_test_support.hpp"
#include "ssh_test_support.hpp"
#include "ssh_tunnel/ssh_tunnel.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using namespace testing::sql;
using testing::call;
namespace ssh = testing::ssh_support;

// Builds the `ssh_tunnel` object that the tests put into a connection config. Both key fields stay
// null because the login is by password. Each call returns a fresh object, so a test can spoil one
// field of its copy, such as the password, without touching the others.
Json tunnel_json(const ssh::SshServer& s) {
  return Json{{"enabled", true},
              {"host", s.host},
              {"port", s.port},
              {"username", s.user},
              {"auth_method", "password"},
              {"password", s.password},
              {"private_key_path", nullptr},
              {"passphrase", nullptr}};
}

// SetUp switches HOME before a test connects, because the host key of the sshd is looked up in the
// known_hosts file below it. The server settings are read after that and serve as the base for the
// tunnel configs.
class SshConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh::use_ssh_home();
    server_ = ssh::shared_sshd();
  }
  // The settings the tunnel's pool keeps: 127.0.0.1 and the tunnel's port.
  models::ConnectionConfig stored(TestApp& t, const std::string& id) {
    // A missing pool is recorded as a failure and answered with a default config, so the caller's
    // comparisons fail too instead of dereferencing an empty optional.
    auto pool = t.app.state.connections.get(id);
    EXPECT_TRUE(pool.has_value());
    return pool ? (*pool)->config() : models::ConnectionConfig{};
  }
  ssh::SshServer server_;
};

// Follows one tunnelled connection through its whole life: connect, plain queries, paging, a
// second database, ten parallel queries and disconnect. The count of TCP connections to the sshd
// is the evidence that nothing opened a second SSH session.
TEST_F(SshConnectionsTest, PostgresQueriesPagesAndTemporaryPoolsGoThroughTheTunnel) {
  ScratchDatabase db(ScratchDatabase::Kind::Postgres);
  TestApp t;
  {
    // The table lives in the scratch database, created through its own pool.
    Json direct = pg_config(db.name());
    // This connection has no tunnel, so the table exists before the tunnelled pool is opened, and
    // a failure further down points at the tunnel and not at the setup.
    std::string id = connect(t.app, direct);
    must_query(t.app, id, db.name(), "CREATE TABLE items (n integer)");
    must_query(t.app, id, db.name(), "INSERT INTO items SELECT generate_series(1, 25)");
    call(t.app, "disconnect", {{"connectionId", id}});
  }
  Json config = pg_config(db.name());
  config["ssh_tunnel"] = tunnel_json(server_);
  // The later checks compare with this baseline and not with zero, since the test process may
  // already hold connections to the shared sshd.
  const int before = ssh::connections_to(server_.port);
  const std::string id = connect(t.app, config);
  // ASSERT and not EXPECT, because the tunnel is dereferenced by id a few lines below.
  ASSERT_EQ(t.app.state.tunnels.size(), 1u);
  const auto kept = stored(t, id);
  EXPECT_EQ(kept.host, "127.0.0.1");
  EXPECT_EQ(kept.port, (*t.app.state.tunnels.get(id))->local_port());
  EXPECT_EQ(ssh::connections_to(server_.port), before + 1);

  // The server reports the port it is configured with, not the one the client dialled. Getting the
  // real PostgreSQL port back while the pool's config holds the listener's port shows that the
  // query was forwarded.
  Json port = must_query(t.app, id, db.name(), "SELECT current_setting('port') AS port");
  EXPECT_EQ(port["rows"][0][0], std::to_string(postgres().port));
  // A table page, and a later page of a query tab.
  auto page = call(t.app, "get_table_data",
                   {{"connectionId", id},
                    {"database", db.name()},
                    {"table", "items"},
                    {"page", 1},
                    {"pageSize", 10},
                    {"sortCol", "n"},
                    {"sortDir", "desc"}});
  // Pages count from zero here: descending order gives 25 to 16 on page 0, so page 1 with 10 rows
  // begins at 15. The row count stays 25, the size of the table and not of the page.
  ASSERT_TRUE(page.ok) << page.text;
  EXPECT_EQ(page.json()["row_count"], 25);
  EXPECT_EQ(page.json()["rows"][0][0], 15);
  Json later =
      must_query(t.app, id, db.name(), "SELECT n FROM items ORDER BY n DESC\nLIMIT 10 OFFSET 10");
  ASSERT_EQ(later["rows"].size(), 10u);
  EXPECT_EQ(later["rows"][0][0], 15);
  // Another database: a temporary pool, opened from the stored settings.
  Json other = must_query(t.app, id, "postgres", "SELECT current_database()");
  EXPECT_EQ(other["rows"][0][0], "postgres");
  // Ten queries at once: the pool opens ten connections, all through the
  // one listener and the one SSH session.
  std::vector<std::future<testing::Answer>> running;
  // The half-second sleep makes the queries overlap. Were they short, one backend could serve
  // several in turn and the count of distinct backends below would fall under ten.
  for (int i = 0; i < 10; ++i) {
    running.push_back(
        testing::call_async(t.app, "execute_query",
                            {{"connectionId", id},
                             {"database", db.name()},
                             {"query", "SELECT pg_backend_pid() AS pid, pg_sleep(0.5)"},
                             {"queryId", unique_name("q")}}));
  }
  // Duplicate process ids collapse in the set, so a size of ten means that ten different backends
  // answered.
  std::set<std::int64_t> backends;
  for (auto& r : running) {
    ASSERT_EQ(r.wait_for(60s), std::future_status::ready);
    auto answer = r.get();
    ASSERT_TRUE(answer.ok) << answer.text;
    backends.insert(answer.json()["rows"][0][0].get<std::int64_t>());
  }
  EXPECT_EQ(backends.size(), 10u);
  EXPECT_EQ(ssh::connections_to(server_.port), before + 1) << "all of it over the one session";

  EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", id}}).text, "null");
  EXPECT_EQ(t.app.state.tunnels.size(), 0u);
  EXPECT_EQ(ssh::connect_local(kept.port), -1) << "the listener closed with disconnect";
  // Polled and not read once, so a session that ends shortly after disconnect has answered still
  // passes.
  EXPECT_TRUE(ssh::wait_until([&] { return ssh::connections_to(server_.port) == before; }));
}

// Separates two effects of disconnect: new clients can no longer reach the local port, while a
// query already under way keeps its path through the tunnel and delivers its row.
TEST_F(SshConnectionsTest, DisconnectClosesTheListenerWhileARunningQueryCompletes) {
  TestApp t;
  Json config = mysql_config(mysql().database);
  config["ssh_tunnel"] = tunnel_json(server_);
  const std::string id = connect(t.app, config);
  const auto kept = stored(t, id);
  // The marker goes into the SQL as a comment, which lets the process list identify exactly this
  // query without changing its result.
  const std::string marker = unique_name("tunnel");
  auto running = testing::call_async(
      t.app, "execute_query",
      {{"connectionId", id},
       {"database", mysql().database},
       {"query", "SELECT SLEEP(3) AS s, 'finished' AS f /* " + marker + " */"},
       {"queryId", "q-" + marker}});
  // Until the server runs it, seen from a connection of its own.
  const std::string watcher = connect(t.app, mysql_config(mysql().database));
  // Without this wait disconnect could overtake the query and the test would prove nothing. The
  // watcher's own statement also contains the marker, hence the exclusion of CONNECTION_ID().
  ASSERT_TRUE(ssh::wait_until([&] {
    return must_query(t.app, watcher, mysql().database,
                      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID <> "
                      "CONNECTION_ID() AND INFO LIKE '%" + marker + "%'")["rows"][0][0]
               .get<int>() == 1;
  }));
  EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", id}}).text, "null");
  // Checked before the answer is collected, so the refusal does not depend on the query having
  // ended.
  EXPECT_EQ(ssh::connect_local(kept.port), -1);
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  auto answer = running.get();
  ASSERT_TRUE(answer.ok) << answer.text;
  // Column 1 is `f`. Its text can only arrive if the forwarded connection outlived the listener.
  EXPECT_EQ(answer.json()["rows"][0][1], "finished");
}

TEST_F(SshConnectionsTest, RedisCommandsGoThroughTheTunnel) {
  TestApp t;
  const Json config = {{"id", "saved-redis"},
                       {"name", "redis through a tunnel"},
                       {"db_type", "redis"},
                       {"host", testing::require_env("DOVRA_TEST_REDIS_HOST")},
                       {"port", std::stoi(testing::require_env("DOVRA_TEST_REDIS_PORT"))},
                       {"username", testing::require_env("DOVRA_TEST_REDIS_USER")},
                       {"password", testing::require_env("DOVRA_TEST_REDIS_PASSWORD")},
                       {"database", "0"},
                       {"filename", nullptr},
                       {"ssh_tunnel", tunnel_json(server_)}};
  const std::string id = connect(t.app, config);
  EXPECT_EQ(stored(t, id).port, (*t.app.state.tunnels.get(id))->local_port());
  const std::string key = unique_name("tunnel");
  // One command per line, and the result has one row for each. Row 1 is the GET, with its reply in
  // column 1; the DEL leaves no key behind on the shared server.
  Json result =
      must_query(t.app, id, "0", "SET " + key + " through-the-tunnel\nGET " + key + "\nDEL " + key);
  ASSERT_EQ(result["rows"].size(), 3u) << result;
  EXPECT_EQ(result["rows"][1][1], "through-the-tunnel") << result;
  EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", id}}).text, "null");
}

// Runs a successful test_connection and three connects that fail at different stages, then checks
// once that neither pools nor tunnels remain.
TEST_F(SshConnectionsTest, TestConnectionAndFailedConnectsLeaveNoTunnel) {
  TestApp t;
  const int before = ssh::connections_to(server_.port);
  Json config = pg_config(postgres().database);
  config["ssh_tunnel"] = tunnel_json(server_);
  EXPECT_EQ(call(t.app, "test_connection", {{"config", config}}).text, "null");

  Json bad_password = config;
  bad_password["password"] = "not the password";
  // Here the SSH login succeeds and the database login fails behind it, so the error carries the
  // PostgreSQL prefix and an open tunnel has to be cleaned up.
  auto failed = call(t.app, "connect", {{"config", bad_password}});
  EXPECT_TRUE(failed.text.starts_with("PostgreSQL connection failed: ")) << failed.text;

  Json bad_tunnel = config;
  bad_tunnel["ssh_tunnel"]["password"] = "not the password";
  // The whole text is compared: a failure of the SSH login is reported as it is, without a
  // database prefix.
  EXPECT_EQ(call(t.app, "connect", {{"config", bad_tunnel}}).text,
            "SSH server rejected the credentials");

  // A kind the database layer refuses still opens (and closes) its tunnel.
  Json unsupported = config;
  unsupported["db_type"] = "mqtt";
  auto refused = call(t.app, "connect", {{"config", unsupported}});
  EXPECT_EQ(refused.text, "Unsupported database type: mqtt");

  // The two stores show what the application keeps; the socket count after them also catches a
  // session that was dropped from the store but left open.
  EXPECT_EQ(t.app.state.connections.size(), 0u);
  EXPECT_EQ(t.app.state.tunnels.size(), 0u);
  EXPECT_TRUE(ssh::wait_until([&] { return ssh::connections_to(server_.port) == before; }))
      << "every tunnel of the calls above has closed";
}

}  // namespace
}  // namespace dovra
