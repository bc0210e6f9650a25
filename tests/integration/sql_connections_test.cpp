/*
 * Runs the connect, test_connection, disconnect and query commands against PostgreSQL and MySQL
 * servers, SQLite files and a CSV fixture. Each test builds its own TestApp, so the connection map
 * it inspects starts without entries from other tests. A config goes in as JSON; connect answers
 * an id, and that id is what later query and disconnect calls pass back. Failures are judged by
 * their exact text or its beginning, and several tests then read the sizes in app.state to prove
 * that nothing was left registered.
 */
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using testing::call;

bool is_uuid_v4(const std::string& s) {
  // The 4 opening the third group is the UUID version and [89ab] opening the fourth is the
  // variant. regex_match must cover the whole string, so extra characters or uppercase hex fail.
  static const std::regex re("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(s, re);
}

TEST(SqlConnections, ConnectGivesANewIdPerCallAndDisconnectClosesOnlyThatOne) {
  TestApp t;
  for (const Json& config : {pg_config(postgres().database), mysql_config(mysql().database)}) {
    auto a = connect(t.app, config);
    auto b = connect(t.app, config);
    EXPECT_TRUE(is_uuid_v4(a)) << a;
    EXPECT_NE(a, b);
    // The id saved in the config must not be reused as the connection id, or two connections from
    // one config would collide.
    EXPECT_NE(a, config["id"].get<std::string>());
    EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", a}}).text, "null");
    // Disconnecting twice is not an error: the second call finds no such id and still answers
    // null.
    EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", a}}).text, "null");
    auto gone = query(t.app, a, config["database"], "SELECT 1");
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.text, "Connection not found");
    // Closing a must leave b usable, although both came from the same config.
    EXPECT_EQ(must_query(t.app, b, config["database"], "SELECT 1 AS one")["rows"],
              Json::parse("[[1]]"));
    EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", b}}).text, "null");
  }
  EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", "never-returned"}}).text, "null");
  EXPECT_EQ(t.app.state.connections.size(), 0u);
}

TEST(SqlConnections, FailuresCarryTheKindsPrefixAndLeaveNothingOpen) {
  TestApp t;
  auto pg = postgres();
  auto my = mysql();
  Json bad_pg = pg_config(pg.database);
  bad_pg["password"] = "wrong";
  Json bad_my = mysql_config(my.database);
  bad_my["password"] = "wrong";
  Json closed_pg = pg_config(pg.database);
  // Nothing is expected to listen on port 1, so this fails at the TCP connect, before any login,
  // unlike the wrong password above.
  closed_pg["port"] = 1;
  Json closed_my = mysql_config(my.database);
  closed_my["port"] = 1;
  struct Case {
    Json config;
    std::string prefix;
    std::string detail;
  };
  const Case cases[] = {
      {bad_pg, "PostgreSQL connection failed: ", "password authentication failed"},
      {closed_pg, "PostgreSQL connection failed: ", "refused"},
      {bad_my, "MySQL connection failed: ", "Access denied"},
      {closed_my, "MySQL connection failed: ", "Can't connect"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"connect", "test_connection"}) {
      auto a = call(t.app, command, {{"config", c.config}});
      EXPECT_FALSE(a.ok);
      // rfind with position 0 can match only at the start, so 0 means the text begins with the
      // prefix; the detail may stand anywhere in it.
      EXPECT_EQ(a.text.rfind(c.prefix, 0), 0u) << a.text;
      EXPECT_NE(a.text.find(c.detail), std::string::npos) << a.text;
    }
  }
  EXPECT_EQ(t.app.state.connections.size(), 0u);
}

// The test servers offer TLS with a self-signed certificate, as many
// production servers do: the connection must take it rather than send the
// password and the data in the clear.
TEST(SqlConnections, TheConnectionUsesTlsWhenTheServerOffersIt) {
  TestApp t;
  auto pg = connect(t.app, pg_config(postgres().database));
  // pg_stat_ssl has a row per backend; filtering by pg_backend_pid() reads the one for this very
  // session.
  EXPECT_EQ(must_query(t.app, pg, postgres().database,
                       "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")["rows"],
            Json::parse("[[true]]"));
  auto my = connect(t.app, mysql_config(mysql().database));
  Json cipher =
      must_query(t.app, my, mysql().database, "SHOW SESSION STATUS LIKE 'Ssl_cipher'")["rows"];
  // The row is [variable name, value], and the value is empty on an unencrypted session. The size
  // is asserted first because the next line indexes row 0.
  ASSERT_EQ(cipher.size(), 1u);
  EXPECT_NE(cipher[0][1], "") << cipher.dump();
}

TEST(SqlConnections, KindNamesAreComparedExactly) {
  TestApp t;
  for (const char* kind :
       {"PostgreSQL", " postgresql", "postgresql ", "mqtt", "MQTT", "oracle", ""}) {
    Json config = pg_config("x");
    config["db_type"] = kind;
    // "mqtt" is tried with connect only, while "MQTT" goes through both commands and must be
    // refused by both.
    if (std::string(kind) != "mqtt") {
      auto tested = call(t.app, "test_connection", {{"config", config}});
      EXPECT_EQ(tested.text, std::string("Unsupported database type: ") + kind);
    }
    auto connected = call(t.app, "connect", {{"config", config}});
    EXPECT_EQ(connected.text, std::string("Unsupported database type: ") + kind);
  }
  EXPECT_EQ(t.app.state.connections.size(), 0u);
}

TEST(SqlConnections, ATunnelFailureIsAnsweredUnchangedAndLeavesNothing) {
  TestApp t;
  Json config = pg_config(postgres().database);
  config["ssh_tunnel"] = {{"enabled", true},
                          {"host", "127.0.0.1"},
                          {"port", 1},
                          {"username", "u"},
                          {"auth_method", "password"},
                          {"password", "p"},
                          {"private_key_path", nullptr},
                          {"passphrase", nullptr}};
  for (const char* command : {"connect", "test_connection"}) {
    auto a = call(t.app, command, {{"config", config}});
    // The text has to start with the SSH message, so a "PostgreSQL connection failed: " prefix in
    // front of it would fail here.
    EXPECT_EQ(a.text.rfind("Could not connect to SSH host 127.0.0.1:1: ", 0), 0u) << a.text;
  }
  EXPECT_EQ(t.app.state.connections.size(), 0u);
  EXPECT_EQ(t.app.state.tunnels.size(), 0u);
  // A disabled tunnel is no tunnel at all.
  config["ssh_tunnel"]["enabled"] = false;
  // The unreachable SSH host is still in the config, so success shows that it was not dialled.
  EXPECT_EQ(call(t.app, "test_connection", {{"config", config}}).text, "null");
}

TEST(SqlConnections, TestConnectionRunsSelectOneAndKeepsNothing) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-sqlite");
  auto file = sqlite_file(dir, "t.db");
  for (const Json& config :
       {pg_config(postgres().database), mysql_config(mysql().database), sqlite_config(file),
        csv_config(std::string(DOVRA_FIXTURES_DIR) + "/csv/people.csv")}) {
    auto a = call(t.app, "test_connection", {{"config", config}});
    EXPECT_TRUE(a.ok) << config["db_type"] << ": " << a.text;
    EXPECT_EQ(a.text, "null");
  }
  EXPECT_EQ(t.app.state.connections.size(), 0u);
  std::filesystem::remove_all(dir);
}

TEST(SqlConnections, SqliteOpensAnExistingFileAndNeverCreatesOne) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-sqlite");
  auto missing = dir / "missing.db";
  auto a = call(t.app, "connect", {{"config", sqlite_config(missing.string())}});
  EXPECT_EQ(a.text, "SQLite connection failed: unable to open database file");
  // SQLite's default open mode creates a missing file, so the disk is checked as well as the
  // error.
  EXPECT_FALSE(std::filesystem::exists(missing));

  // Without a file name, `database` is the path.
  auto file =
      sqlite_file(dir, "by-database.db", "CREATE TABLE t (a); INSERT INTO t VALUES ('here')");
  Json config = sqlite_config("");
  // Null, unlike the empty string tried below, means no file name was given.
  config["filename"] = nullptr;
  config["database"] = file;
  auto id = connect(t.app, config);
  EXPECT_EQ(must_query(t.app, id, "ignored", "SELECT a FROM t")["rows"],
            Json::parse(R"([["here"]])"));
  // An empty file name counts as given.
  config["filename"] = "";
  // `database` still names a good file here, so falling back to it would have connected; the
  // failure proves that only null triggers the fallback.
  EXPECT_EQ(
      call(t.app, "connect", {{"config", config}}).text.rfind("SQLite connection failed: ", 0), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dovra
