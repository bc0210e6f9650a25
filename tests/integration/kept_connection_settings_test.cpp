#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using testing::call;

struct Kept {
  std::string name;
  std::string connection_id;
  std::string write;  // a statement that changes a row
};

// The demo and a CSV file keep one database in connections that are never
// replaced.
std::vector<Kept> kept_connections(App& app) {
  auto demo = call(app, "connect_demo");
  EXPECT_TRUE(demo.ok) << demo.text;
  const auto csv = connect(app, csv_config(std::string(DOVRA_FIXTURES_DIR) + "/csv/people.csv"));
  return {{"demo", demo.json()[0].get<std::string>(),
           "UPDATE products SET stock = stock + 1 WHERE id = 1"},
          {"csv", csv, "UPDATE people SET city = 'Paris' WHERE name = 'Ada'"}};
}

// A setting a text gives with PRAGMA is the connection's for as long as it
// lives: on these connections the next call finds the settings they opened
// with, whatever the text before set.
TEST(KeptConnectionSettings, APragmaDoesNotReachTheNextCall) {
  TestApp t;
  struct Case {
    std::string set;
    std::string probe;  // answers the setting
  };
  const Case cases[] = {
      {"PRAGMA query_only = 1", "PRAGMA query_only"},
      {"PRAGMA foreign_keys = ON", "PRAGMA foreign_keys"},
      {"PRAGMA recursive_triggers = 1", "PRAGMA recursive_triggers"},
      {"PRAGMA busy_timeout = 1", "PRAGMA busy_timeout"},
      {"PRAGMA main.cache_size = 7", "PRAGMA cache_size"},
      {"PRAGMA full_column_names = 1; PRAGMA short_column_names = 0",
       "PRAGMA full_column_names"},
      {"PRAGMA reverse_unordered_selects = 1", "PRAGMA reverse_unordered_selects"},
      {"PRAGMA ignore_check_constraints = 1", "PRAGMA ignore_check_constraints"},
      {"PRAGMA locking_mode = EXCLUSIVE", "PRAGMA locking_mode"},
      {"PRAGMA trusted_schema = 0", "PRAGMA trusted_schema"},
      {"PRAGMA case_sensitive_like = 1", "SELECT 'a' LIKE 'A'"},
      // Settings each schema holds for itself: main's, the temporary
      // schema's, and those of a schema the text attached.
      {"PRAGMA temp.cache_size = 5", "PRAGMA temp.cache_size"},
      {"PRAGMA temp.synchronous = FULL", "PRAGMA temp.synchronous"},
      {"PRAGMA temp.journal_mode = OFF", "PRAGMA temp.journal_mode"},
      {"PRAGMA temp.secure_delete = FAST", "PRAGMA temp.secure_delete"},
      {"PRAGMA temp.max_page_count = 100", "PRAGMA temp.max_page_count"},
      {"PRAGMA temp.journal_size_limit = 10", "PRAGMA temp.journal_size_limit"},
      {"PRAGMA journal_mode = OFF", "PRAGMA temp.journal_mode"},
      // Moving the temporary schema opens it anew.
      {"PRAGMA temp.cache_size = 5; PRAGMA temp_store = MEMORY", "PRAGMA temp.cache_size"},
      {"ATTACH ':memory:' AS aux; PRAGMA aux.cache_size = 5",
       "ATTACH ':memory:' AS aux; PRAGMA aux.cache_size"},
  };
  for (const auto& kept : kept_connections(t.app)) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kept.name + ": " + c.set);
      const Json opened = must_query(t.app, kept.connection_id, "main", c.probe)["rows"];
      ASSERT_TRUE(query(t.app, kept.connection_id, "main", c.set).ok);
      EXPECT_EQ(must_query(t.app, kept.connection_id, "main", c.probe)["rows"], opened);
    }
    // A write after query_only, in a text of its own as a grid edit sends it.
    SCOPED_TRACE(kept.name);
    ASSERT_TRUE(query(t.app, kept.connection_id, "main", "PRAGMA query_only = ON").ok);
    auto wrote = query(t.app, kept.connection_id, "main", kept.write);
    ASSERT_TRUE(wrote.ok) << wrote.text;
    EXPECT_EQ(wrote.json()["rows"], Json::parse("[[1]]"));
  }
}

// The demo opened without foreign keys enforced: a text that turned them on
// does not make a later write refuse a row the demo itself would take.
TEST(KeptConnectionSettings, ForeignKeysTurnedOnDoNotRefuseALaterWrite) {
  TestApp t;
  auto demo = call(t.app, "connect_demo");
  ASSERT_TRUE(demo.ok) << demo.text;
  const auto id = demo.json()[0].get<std::string>();
  ASSERT_EQ(must_query(t.app, id, "main", "PRAGMA foreign_keys")["rows"], Json::parse("[[0]]"));
  ASSERT_TRUE(query(t.app, id, "main", "PRAGMA foreign_keys = ON").ok);
  auto wrote = query(t.app, id, "main",
                     "INSERT INTO products (name, category_id, price, stock) "
                     "VALUES ('Nowhere', 999, 1.0, 1)");
  EXPECT_TRUE(wrote.ok) << wrote.text;
}

// A temporary virtual table is a temporary object like any other: the next
// call on any SQLite connection finds none.
TEST(KeptConnectionSettings, ATemporaryVirtualTableDoesNotReachTheNextCall) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-kept");
  auto connections = kept_connections(t.app);
  connections.push_back({"file", connect(t.app, sqlite_config(sqlite_file(dir, "v.db"))), ""});
  for (const auto& c : connections) {
    SCOPED_TRACE(c.name);
    // A module that makes no tables of its own, which would count already.
    auto created = query(t.app, c.connection_id, "main",
                         "CREATE VIRTUAL TABLE temp.words USING fts3tokenize(simple)");
    ASSERT_TRUE(created.ok) << created.text;
    EXPECT_EQ(must_query(t.app, c.connection_id, "main",
                         "SELECT count(*) FROM temp.sqlite_schema")["rows"],
              Json::parse("[[0]]"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dovra
