// Input a hostile or careless page can send: text holding a NUL byte where a
// client library takes C strings, and values nested far deeper than anything
// a database keeps. Each is refused with its own text (or, where the engine
// carries it, kept whole) and the process goes on.

#include <gtest/gtest.h>

#include <string>

#include "commands/command_table.hpp"
#include "lib/app.hpp"
#include "nosql_test_support.hpp"
#include "sql_test_support.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using testing::call;

// The length argument is needed: built from the literal alone, the string would end at the NUL and
// be empty.
const std::string kNul("\0", 1);

// arrays(3) gives [[[]]], so the depth counts the brackets and the innermost array is empty.
std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// objects(2) gives {"a":{"a":1}}: the innermost value is the number 1, which adds no level, and
// objects(0) is just 1.
std::string objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1" + std::string(depth, '}');
  return s;
}

// Each bad text is a working one up to its NUL. A library that cut it there would run the first
// statement or open the real database and report success, so the test demands both a failure and
// the exact message.
TEST(HostileInput, NulBytesAreRefusedWhereALibraryWouldCutThem) {
  testing::sql::TestApp t;
  const std::string pg_db = testing::sql::postgres().database;
  const std::string my_db = testing::sql::mysql().database;
  const auto pg = testing::sql::connect(t.app, testing::sql::pg_config(pg_db));
  const auto my = testing::sql::connect(t.app, testing::sql::mysql_config(my_db));
  const auto dir = testing::make_temp_dir("dovra-nul");
  const auto lite = testing::sql::connect(
      t.app, testing::sql::sqlite_config(testing::sql::sqlite_file(dir, "nul.db")));
  struct Case {
    const char* what;
    std::string connection, database, query, error;
  };
  // Joining with kNul, a std::string, keeps the byte and what follows it. The same bytes typed
  // inside one literal would be cut when converted to std::string.
  const Case cases[] = {
      {"PostgreSQL query", pg, pg_db, "SELECT 1 AS a" + kNul + "; SELECT 2",
       "Invalid query: it contains a NUL character"},
      {"PostgreSQL database", pg, pg_db + kNul + "x", "SELECT 1",
       "Invalid database name: it contains a NUL character"},
      {"MySQL database", my, my_db + kNul + "x", "SELECT 1",
       "Invalid database name: it contains a NUL character"},
      {"SQLite query", lite, "", "SELECT 1;" + kNul + "SELECT 2",
       "Invalid query: it contains a NUL character"},
  };
  for (const auto& c : cases) {
    auto a = testing::sql::query(t.app, c.connection, c.database, c.query);
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.text, c.error) << c.what;
  }
  // MySQL carries the byte: the value comes back whole.
  auto kept = testing::sql::must_query(t.app, my, my_db, "SELECT 'a" + kNul + "b' AS v");
  // The expected value is three bytes long, so a value cut at the NUL, just "a", would not match.
  EXPECT_EQ(kept["rows"][0][0], "a" + kNul + "b");

  // Settings that travel as C strings, on connect and on test.
  Json pg_config = testing::sql::pg_config(pg_db);
  const std::pair<const char*, std::string> settings[] = {
      {"password", "Invalid password: it contains a NUL character"},
      {"username", "Invalid user name: it contains a NUL character"},
      {"host", "Invalid host: it contains a NUL character"},
  };
  for (const auto& [field, error] : settings) {
    // A fresh copy for each field leaves one bad setting at a time, so the message can only be
    // about that field. The part before the NUL is the valid setting, which a cut would let
    // through.
    Json c = pg_config;
    c[field] = c[field].get<std::string>() + kNul + "x";
    EXPECT_EQ(call(t.app, "connect", {{"config", c}}).text, error) << field;
    EXPECT_EQ(call(t.app, "test_connection", {{"config", c}}).text, error) << field;
  }
  std::filesystem::remove_all(dir);
}

// Depth 97 is what the MongoDB driver's reader takes; 98 and beyond, up to
// the 100,000 levels that once ended the process, are refused alike.
TEST(HostileInput, DeeplyNestedMongoValuesAreRefused) {
  testing::sql::TestApp t;
  testing::nosql::MongoScratch scratch;
  scratch.insert("docs", {R"({"_id": 1, "v": "one"})"});
  const auto id = testing::sql::connect(t.app, testing::nosql::mongo_config_json());
  const std::string refused = "Invalid BSON value: nested deeper than 97 levels";
  // 97 and 98 sit on either side of the limit, and 100,000 shows that refusing a value does not
  // itself recurse until the stack runs out. The filter object is a level of its own, so
  // objects(depth - 1) inside it makes depth levels in all: 96 + 1 = 97. The update's value is the
  // outermost level itself and takes arrays(depth) unchanged.
  for (std::size_t depth : {97u, 98u, 101u, 100'000u}) {
    auto found = testing::sql::query(t.app, id, scratch.name(),
                                     R"({"collection": "docs", "filter": {"x": )" +
                                         objects(depth - 1) + "}}");
    auto updated = call(t.app, "mongo_update_field",
                        {{"connectionId", id},
                         {"database", scratch.name()},
                         {"collection", "docs"},
                         {"idJson", "1"},
                         {"field", "v"},
                         {"valueJson", arrays(depth)}});
    if (depth <= 97) {
      EXPECT_TRUE(found.ok) << depth << ": " << found.text;
      EXPECT_TRUE(updated.ok) << depth << ": " << updated.text;
    } else {
      EXPECT_EQ(found.text, refused) << depth;
      EXPECT_EQ(updated.text, refused) << depth;
    }
    // Ids go through the same depth limit as filters and values. At 97 levels the answer is left
    // unchecked; this array is not the id of the stored document.
    auto by_id = call(t.app, "mongo_delete_documents",
                      {{"connectionId", id},
                       {"database", scratch.name()},
                       {"collection", "docs"},
                       {"idJsons", {arrays(depth)}}});
    if (depth > 97) {
      EXPECT_EQ(by_id.text, refused) << depth;
    }
  }
  // Still answering.
  EXPECT_TRUE(testing::sql::query(t.app, id, scratch.name(), R"({"collection": "docs"})").ok);
}

// The limit here is 100 levels, not MongoDB's 97, so 101 is the first depth refused. The outer
// brackets are one level: "[" + arrays(100) + "]" is 101 deep.
TEST(HostileInput, DeeplyNestedRedisValuesAreRefused) {
  testing::sql::TestApp t;
  testing::nosql::RedisAdmin admin;
  const std::string key = testing::nosql::unique_name("deep");
  admin.run({"RPUSH", key, "kept"});
  const auto id = testing::sql::connect(t.app, testing::nosql::redis_config_json());
  for (std::size_t depth : {101u, 100'000u}) {
    auto a = call(t.app, "redis_update_field",
                  {{"connectionId", id},
                   {"database", "0"},
                   {"key", key},
                   {"field", "value"},
                   {"valueJson", "[" + arrays(depth - 1) + "]"}});
    EXPECT_EQ(a.text, "Invalid JSON: nested deeper than 100 levels") << depth;
  }
  // The list still holds its one original element, so the refusal came before anything was written
  // to the key.
  EXPECT_EQ(admin.run({"LRANGE", key, "0", "-1"}), Json::parse(R"(["kept"])"));
  admin.run({"DEL", key});
}

}  // namespace
}  // namespace dovra
