// What a query tab's statement leaves in its pooled connection (a
// transaction, settings, temporary objects) must never reach the next call:
// each change is made by one call, and the next call on the same connection
// runs as on a new one. Against the real servers.

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using testing::call;
using Kind = ScratchDatabase::Kind;

struct Case {
  std::string change;  // one call
  bool rolled_back;    // its answer says that it left a transaction, rolled back
  std::string next;    // the next call, on the connection the change was made on
  std::string check;   // read on a connection of its own
  Json rows;           // what the check reads
};

// Runs every case on a connection of its own, over `items` holding the one
// row (1, 'real'), made afresh by the `setup` statements for each case.
void run_cases(App& app, const Json& config, const std::string& database,
               const std::vector<Case>& cases, const std::vector<std::string>& setup) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    auto setting_up = connect(app, config);
    for (const auto& statement : setup) must_query(app, setting_up, database, statement);
    call(app, "disconnect", {{"connectionId", setting_up}});
    auto id = connect(app, config);
    auto changed = query(app, id, database, c.change);
    ASSERT_TRUE(changed.ok) << changed.text;
    const Json answer = changed.json();
    if (c.rolled_back) EXPECT_EQ(answer.value("transaction_ended", ""), db::kLeftOpenRolledBack);
    else EXPECT_FALSE(answer.contains("transaction_ended")) << changed.text;
    auto next = query(app, id, database, c.next);
    ASSERT_TRUE(next.ok) << next.text;
    EXPECT_FALSE(next.json().contains("transaction_ended"));
    // A name resolves as on a new connection for the page's own reads too.
    auto keys = call(app, "get_primary_keys",
                     {{"connectionId", id}, {"database", database}, {"table", "items"}});
    EXPECT_EQ(keys.text, R"(["id"])");
    auto other = connect(app, config);
    EXPECT_EQ(must_query(app, other, database, c.check)["rows"], c.rows);
    call(app, "disconnect", {{"connectionId", id}});
    call(app, "disconnect", {{"connectionId", other}});
  }
}

const Json kTwo = Json::parse("[[2]]");
const Json kCafe = Json::parse(R"([["café"]])");
const Json kTrue = Json::parse("[[true]]");

TEST(PooledSessions, PostgresHandsEveryCallACleanSession) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  const std::string insert = "INSERT INTO items VALUES (2, 'café')";
  const std::string count = "SELECT count(*)::int4 FROM items";
  const std::string cafe = "SELECT name FROM items WHERE id = 2";
  run_cases(t.app, pg_config(db.name()), db.name(),
            {
                {"BEGIN", true, insert, count, kTwo},
                {"START TRANSACTION ISOLATION LEVEL SERIALIZABLE", true, insert, count, kTwo},
                {"SET client_encoding = 'LATIN1'", false, insert, cafe, kCafe},
                {"CREATE TEMP TABLE items (id INT PRIMARY KEY, name TEXT)", false, insert, count,
                 kTwo},
                {"SET search_path = shadow", false, insert, count, kTwo},
                {"SELECT set_config('search_path', 'shadow', false)", false, insert, count, kTwo},
                {"SET TIME ZONE 'Asia/Tokyo'", false,
                 "INSERT INTO items VALUES (2, current_setting('TimeZone'))",
                 "SELECT name = current_setting('TimeZone') FROM items WHERE id = 2", kTrue},
                {"SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY", false, insert, count,
                 kTwo},
            },
            {
                "DROP SCHEMA IF EXISTS shadow CASCADE",
                "DROP TABLE IF EXISTS public.items",
                "CREATE TABLE public.items (id INT PRIMARY KEY, name TEXT)",
                "INSERT INTO public.items VALUES (1, 'real')",
                // Found through a leaked search_path, it would take the rows.
                "CREATE SCHEMA shadow",
                "CREATE TABLE shadow.items (shadow_id INT PRIMARY KEY, name TEXT)",
            });
}

TEST(PooledSessions, MySqlHandsEveryCallACleanSession) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  const std::string insert = "INSERT INTO items VALUES (2, 'café')";
  const std::string count = "SELECT COUNT(*) FROM items";
  const std::string cafe = "SELECT name FROM items WHERE id = 2";
  run_cases(t.app, mysql_config(db.name()), db.name(),
            {
                {"START TRANSACTION", true, insert, count, kTwo},
                {"BEGIN", true, insert, count, kTwo},
                {"SET autocommit = 0", false, insert, count, kTwo},
                {"SET NAMES latin1", false, insert, cafe, kCafe},
                {"CREATE TEMPORARY TABLE items (id INT PRIMARY KEY, name VARCHAR(20))", false,
                 insert, count, kTwo},
                {"SET time_zone = '+09:00'", false,
                 "INSERT INTO items VALUES (2, @@session.time_zone)",
                 "SELECT name = @@session.time_zone FROM items WHERE id = 2",
                 Json::parse("[[1]]")},
                {"SET SESSION TRANSACTION READ ONLY", false, insert, count, kTwo},
            },
            {
                "DROP TABLE IF EXISTS items",
                "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(20)) CHARACTER SET utf8mb4",
                "INSERT INTO items VALUES (1, 'real')",
            });
}

TEST(PooledSessions, SqliteHandsEveryCallACleanSession) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-sessions");
  const std::string path = sqlite_file(dir, "s.db");
  const std::string insert = "INSERT INTO items VALUES (2, 'café')";
  const std::string count = "SELECT count(*) FROM items";
  run_cases(t.app, sqlite_config(path), "",
            {
                {"BEGIN; INSERT INTO items VALUES (3, 'lost')", true, insert, count, kTwo},
                {"BEGIN; INSERT INTO items VALUES (3, 'lost'); SELECT 1", true, insert, count,
                 kTwo},
                {"CREATE TEMP TABLE items (id INTEGER PRIMARY KEY, name TEXT)", false, insert,
                 count, kTwo},
                {"PRAGMA query_only = 1", false, insert, count, kTwo},
            },
            {
                "DROP TABLE IF EXISTS items",
                "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)",
                "INSERT INTO items VALUES (1, 'real')",
            });
  std::filesystem::remove_all(dir);
}

// A failed text still leaves nothing behind, and its error says what
// became of the transaction it had begun.
TEST(PooledSessions, AFailedTextEndsTheTransactionItBegan) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-sessions");
  const std::string path =
      sqlite_file(dir, "f.db", "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);");
  auto id = connect(t.app, sqlite_config(path));
  auto failed = query(t.app, id, "", "BEGIN; INSERT INTO items VALUES (1, 'lost'); SELEC 1");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, std::string("near \"SELEC\": syntax error\n") + db::kLeftOpenRolledBack);
  ASSERT_TRUE(query(t.app, id, "", "INSERT INTO items VALUES (2, 'b')").ok);
  auto other = connect(t.app, sqlite_config(path));
  EXPECT_EQ(must_query(t.app, other, "", "SELECT id FROM items")["rows"], Json::parse("[[2]]"));
  std::filesystem::remove_all(dir);
}

// The demo keeps its connections for good: what a text leaves is cleaned
// where it is.
TEST(PooledSessions, TheDemosKeptConnectionsAreCleanedInPlace) {
  TestApp t;
  auto demo = call(t.app, "connect_demo");
  ASSERT_TRUE(demo.ok) << demo.text;
  const std::string id = demo.json()[0].get<std::string>();
  const Json real = must_query(t.app, id, "main", "SELECT count(*) FROM products")["rows"];
  ASSERT_TRUE(query(t.app, id, "main", "CREATE TEMP TABLE products (x INT)").ok);
  auto begun = query(t.app, id, "main", "BEGIN");
  ASSERT_TRUE(begun.ok) << begun.text;
  EXPECT_EQ(begun.json().value("transaction_ended", ""), db::kLeftOpenRolledBack);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(must_query(t.app, id, "main", "SELECT count(*) FROM products")["rows"], real);
}

}  // namespace
}  // namespace dovra
