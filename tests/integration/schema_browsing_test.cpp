/*
 * Runs the schema commands of the app against scratch PostgreSQL and MySQL databases and temporary
 * SQLite and CSV files, and compares their JSON answers exactly where it can. Each test opens a
 * connection, creates its objects, then asks for databases, tables, columns or primary keys by
 * connection id. The engines differ on purpose in the expectations: how names are matched, in what
 * order keys come, and whether something unknown is an error or an empty list. The PostgreSQL
 * tests also count sessions on the server, which works only after the connection that built the
 * scratch database is disconnected.
 */
#include <filesystem>
#include <variant>

#include <gtest/gtest.h>

#include "db/dispatch/connection_pool.hpp"
#include "schema_test_support.hpp"
#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using namespace testing::schema;
using testing::call;
using Kind = ScratchDatabase::Kind;

Json tables(App& app, const std::string& id, const std::string& database) {
  return must_call(app, "get_tables", {{"connectionId", id}, {"database", database}});
}

Json columns(App& app, const std::string& id, const std::string& database,
             const std::string& table) {
  return must_call(app, "get_columns",
                   {{"connectionId", id}, {"database", database}, {"table", table}});
}

// Returns the whole answer instead of going through must_call, since some tests expect a refusal
// and read its text.
testing::Answer primary_keys(App& app, const std::string& id, const std::string& database,
                             const std::string& table) {
  return call(app, "get_primary_keys",
              {{"connectionId", id}, {"database", database}, {"table", table}});
}

// The id must belong to an open PostgreSQL connection: std::get throws when the handle holds
// another kind of pool.
std::size_t own_pool_size(App& app, const std::string& id) {
  auto pool = app.state.connections.get(id);
  return std::get<db::ConnectionPool::Postgres>((*pool)->handle()).pool->size();
}

TEST(SchemaBrowsing, UnknownConnectionIsRefusedByEveryCommand) {
  TestApp t;
  // One set of arguments serves all five commands, so the unknown id is the only thing that can be
  // refused.
  const Json args{
      {"connectionId", "nope"}, {"database", "d"}, {"table", "t"}, {"page", 0}, {"pageSize", 10}};
  for (const char* command :
       {"get_databases", "get_tables", "get_columns", "get_primary_keys", "get_table_data"}) {
    auto a = call(t.app, command, args);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_EQ(a.text, "Connection not found") << command;
  }
  // The map was left unlocked.
  EXPECT_EQ(t.app.state.connections.size(), 0u);
}

TEST(PostgresSchema, ListsDatabasesAndThePublicTablesOfAnyDatabase) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  const auto home = postgres().database;
  auto own = connect(t.app, pg_config(db.name()));
  // The doubled quote inside a quoted identifier stands for one quote, so the table is called
  // Mixed"Name. The table in the schema other must stay out of the listing, which covers public
  // only.
  for (const char* sql : {"CREATE TABLE zeta (id int)", "CREATE VIEW alpha AS SELECT 1 AS one",
                          "CREATE TABLE \"Mixed\"\"Name\" (x int)", "CREATE SCHEMA other",
                          "CREATE TABLE other.hidden (x int)"})
    must_query(t.app, own, db.name(), sql);

  auto names = must_call(t.app, "get_databases", {{"connectionId", own}});
  EXPECT_NE(std::find(names.begin(), names.end(), Json(db.name())), names.end()) << names;
  EXPECT_NE(std::find(names.begin(), names.end(), Json(home)), names.end()) << names;
  EXPECT_EQ(std::find(names.begin(), names.end(), Json("template0")), names.end()) << names;
  EXPECT_EQ(std::find(names.begin(), names.end(), Json("template1")), names.end()) << names;

  const Json expected = Json::parse(R"([{"name":"Mixed\"Name","table_type":"BASE TABLE"},
      {"name":"alpha","table_type":"VIEW"},{"name":"zeta","table_type":"BASE TABLE"}])");
  // The connection's own database: its own pool, no further connection.
  EXPECT_EQ(tables(t.app, own, db.name()), expected);
  // Still one connection after the listing, so the call borrowed from the existing pool.
  EXPECT_EQ(own_pool_size(t.app, own), 1u);

  // Another database of the server: a pool for the call, closed at its end.
  auto elsewhere = connect(t.app, pg_config(home));
  // The first connection has to go before sessions are counted, or its own session in the scratch
  // database would be taken for one left behind by the call below.
  EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", own}}).text, "null");
  EXPECT_EQ(pg_sessions_settled(t.app, elsewhere, home, db.name(), 0), 0);
  // The same listing through a connection to another database must match the one made from inside.
  EXPECT_EQ(tables(t.app, elsewhere, db.name()), expected);
  EXPECT_EQ(pg_sessions_settled(t.app, elsewhere, home, db.name(), 0), 0);
  // The temporary pool is separate: the connection's own pool has not grown.
  EXPECT_EQ(own_pool_size(t.app, elsewhere), 1u);

  // The database name is compared byte for byte and never prefixed.
  auto missing =
      call(t.app, "get_tables", {{"connectionId", elsewhere}, {"database", "dovra_no_such_db"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("database \"dovra_no_such_db\" does not exist"), std::string::npos)
      << missing.text;
  EXPECT_EQ(missing.text.find("PostgreSQL connection failed"), std::string::npos) << missing.text;
}

TEST(MySqlSchema, ListsDatabasesAndTheTablesOfAnySchemaThroughItsOwnPool) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  // Connects to the configured database, not the scratch one, so the listing below has to reach
  // into another schema.
  auto id = connect(t.app, mysql_config(mysql().database));
  for (const std::string& sql : {"CREATE TABLE " + db.name() + ".zeta (id int)",
                                 "CREATE VIEW " + db.name() + ".alpha AS SELECT 1 AS one"})
    must_query(t.app, id, mysql().database, sql);
  auto names = must_call(t.app, "get_databases", {{"connectionId", id}});
  EXPECT_NE(std::find(names.begin(), names.end(), Json(db.name())), names.end()) << names;
  EXPECT_NE(std::find(names.begin(), names.end(), Json("information_schema")), names.end());
  EXPECT_EQ(tables(t.app, id, db.name()), Json::parse(R"([{"name":"alpha","table_type":"VIEW"},
      {"name":"zeta","table_type":"BASE TABLE"}])"));
  // An unknown schema is only a filter that matches nothing, so the answer is empty. In PostgreSQL
  // an unknown database is an error, because reading it needs a connection to it.
  EXPECT_EQ(tables(t.app, id, "dovra_no_such_schema"), Json::array());
  // A schema name is a bound value, never part of the statement.
  EXPECT_EQ(tables(t.app, id, "x' OR '1'='1"), Json::array());
}

TEST(SqliteSchema, ListsMainAndEveryTableAndViewOfTheFile) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-schema");
  // AUTOINCREMENT makes SQLite create the table sqlite_sequence, which the listing is expected to
  // include. The index must not appear.
  auto file = sqlite_file(dir, "s.db",
                          "CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
                          "INSERT INTO items (name) VALUES ('a');"
                          "CREATE VIEW b_view AS SELECT name FROM items;"
                          "CREATE INDEX items_name ON items (name);");
  auto id = connect(t.app, sqlite_config(file));
  EXPECT_EQ(must_call(t.app, "get_databases", {{"connectionId", id}}), Json::parse(R"(["main"])"));
  // The database argument makes no difference for a SQLite file.
  EXPECT_EQ(tables(t.app, id, "ignored"), Json::parse(R"([{"name":"b_view","table_type":"VIEW"},
      {"name":"items","table_type":"TABLE"},{"name":"sqlite_sequence","table_type":"TABLE"}])"));
  std::filesystem::remove_all(dir);
}

TEST(CsvSchema, OneDatabaseOneTableItsColumnsAndNoKey) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-schema");
  // The file name gives the table name, with the space turned into an underscore. The doubled
  // quote in the header is CSV quoting for one quote, so the second column is na"me.
  auto id = connect(t.app, csv_config(csv_file(dir, "My Sales.csv", "id,\"na\"\"me\"\n1,x\n")));
  EXPECT_EQ(must_call(t.app, "get_databases", {{"connectionId", id}}), Json::parse(R"(["csv"])"));
  for (const char* database : {"", "csv", "main"}) {
    EXPECT_EQ(tables(t.app, id, database),
              Json::parse(R"([{"name":"My_Sales","table_type":"TABLE"}])"));
  }
  // Each column is nullable TEXT, even id, whose only value is a number.
  EXPECT_EQ(columns(t.app, id, "", "My_Sales"), Json::parse(R"([
      {"name":"id","data_type":"TEXT","is_nullable":true,"column_default":null},
      {"name":"na\"me","data_type":"TEXT","is_nullable":true,"column_default":null}])"));
  EXPECT_EQ(columns(t.app, id, "", "other"), Json::array());
  // Having no key is a success with an empty list, even for a table name that does not exist.
  for (const char* table : {"My_Sales", "anything"}) {
    auto keys = primary_keys(t.app, id, "x", table);
    EXPECT_TRUE(keys.ok);
    EXPECT_EQ(keys.text, "[]");
  }
  std::filesystem::remove_all(dir);
}

TEST(PostgresSchema, ColumnsOfTablesAndViewsInThePublicSchema) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  for (const char* sql :
       {"CREATE TABLE cols (id serial PRIMARY KEY, name text NOT NULL, note varchar(20), "
        "\"Mixed\" int DEFAULT 7)",
        "CREATE TABLE \"odd\"\"name\" (x int)",
        "CREATE VIEW totals AS SELECT sum(id) AS total FROM cols", "CREATE SCHEMA other",
        "CREATE TABLE other.only_there (y int)"})
    must_query(t.app, id, db.name(), sql);
  // Columns come in the order of their definition. The raw string needs its own delimiter because
  // the nextval default contains a parenthesis followed by a quote, which would end a plain one.
  const Json cols = Json::parse(R"j([
      {"name":"id","data_type":"integer","is_nullable":false,"column_default":"nextval('cols_id_seq'::regclass)"},
      {"name":"name","data_type":"text","is_nullable":false,"column_default":null},
      {"name":"note","data_type":"character varying","is_nullable":true,"column_default":null},
      {"name":"Mixed","data_type":"integer","is_nullable":true,"column_default":"7"}])j");
  EXPECT_EQ(columns(t.app, id, db.name(), "cols"), cols);
  EXPECT_EQ(columns(t.app, id, db.name(), "odd\"name"), Json::parse(R"([
      {"name":"x","data_type":"integer","is_nullable":true,"column_default":null}])"));
  // PostgreSQL sums int values into a bigint, and a view's column counts as nullable even over a
  // NOT NULL column.
  EXPECT_EQ(columns(t.app, id, db.name(), "totals"), Json::parse(R"([
      {"name":"total","data_type":"bigint","is_nullable":true,"column_default":null}])"));
  // Exact names of the schema public only.
  for (const char* table : {"COLS", "\"cols\"", "only_there", "other.only_there", "nope"})
    EXPECT_EQ(columns(t.app, id, db.name(), table), Json::array()) << table;

  auto elsewhere = connect(t.app, pg_config(postgres().database));
  // Asked from another database, the answer has to be identical, defaults included.
  EXPECT_EQ(columns(t.app, elsewhere, db.name(), "cols"), cols);
}

TEST(MySqlSchema, ColumnsOfAnySchema) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(mysql().database));
  must_query(t.app, id, mysql().database,
             "CREATE TABLE " + db.name() +
                 ".cols (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20) NOT NULL "
                 "DEFAULT 'x', note TEXT)");
  auto got = columns(t.app, id, db.name(), "cols");
  // Asserted first, because the elements are read by index below.
  ASSERT_EQ(got.size(), 3u) << got;
  EXPECT_EQ(
      got[0],
      Json::parse(R"({"name":"id","data_type":"int","is_nullable":false,"column_default":null})"));
  // The default is reported as an SQL literal, so the quotes are part of the string.
  EXPECT_EQ(
      got[1],
      Json::parse(
          R"({"name":"name","data_type":"varchar","is_nullable":false,"column_default":"'x'"})"));
  EXPECT_EQ(got[2]["name"], "note");
  EXPECT_EQ(got[2]["data_type"], "text");
  EXPECT_EQ(got[2]["is_nullable"], true);
  EXPECT_EQ(columns(t.app, id, db.name(), "nope"), Json::array());
  // The database argument decides where to look: the same table name in the connection's own
  // database finds nothing.
  EXPECT_EQ(columns(t.app, id, mysql().database, "cols"), Json::array());
}

// MariaDB keeps a JSON column as LONGTEXT checked by json_valid; it is listed
// as json, as MySQL lists its own, and only such a column is.
TEST(MySqlSchema, MariaDbJsonColumnsAreListedAsJson) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(db.name()));
  // Each column tests one part of the rule. The backquote in a name must not spoil the match,
  // plain has no check, and loose has a check that uses json_valid but also accepts an empty
  // string, so it stays longtext.
  must_query(t.app, id, db.name(),
             "CREATE TABLE docs (doc JSON, `odd``name` JSON, plain LONGTEXT, "
             "loose LONGTEXT CHECK (json_valid(loose) OR loose = ''), other JSON)");
  // Shares the column name other with the JSON column of docs. It must stay longtext, so a check
  // counts only for its own table.
  must_query(t.app, id, db.name(), "CREATE TABLE docs2 (other LONGTEXT)");
  auto got = columns(t.app, id, db.name(), "docs");
  std::vector<std::string> types;
  for (const auto& c : got) types.push_back(c["data_type"].get<std::string>());
  EXPECT_EQ(types, (std::vector<std::string>{"json", "json", "longtext", "longtext", "json"})) << got;
  EXPECT_EQ(columns(t.app, id, db.name(), "docs2")[0]["data_type"], "longtext");
}

TEST(SqliteSchema, ColumnsFromTheTableInfoPragma) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-schema");
  auto file =
      sqlite_file(dir, "c.db",
                  "CREATE TABLE t (a INTEGER NOT NULL DEFAULT 5, b, c VARCHAR(10) DEFAULT 'x');"
                  "CREATE TABLE \"we\"\"ird\" (q TEXT);"
                  "CREATE VIEW v AS SELECT sum(a) AS total, b FROM t;");
  auto id = connect(t.app, sqlite_config(file));
  // SQLite reports types as they were declared, so b, declared without one, has an empty type.
  // Defaults are SQL text: 5 becomes the string "5" and 'x' keeps its quotes.
  EXPECT_EQ(columns(t.app, id, "", "t"), Json::parse(R"j([
      {"name":"a","data_type":"INTEGER","is_nullable":false,"column_default":"5"},
      {"name":"b","data_type":"","is_nullable":true,"column_default":null},
      {"name":"c","data_type":"VARCHAR(10)","is_nullable":true,"column_default":"'x'"}])j"));
  EXPECT_EQ(columns(t.app, id, "", "we\"ird"), Json::parse(R"([
      {"name":"q","data_type":"TEXT","is_nullable":true,"column_default":null}])"));
  // The sum is an expression and b was declared without a type, so both view columns have an empty
  // one.
  EXPECT_EQ(columns(t.app, id, "", "v"), Json::parse(R"([
      {"name":"total","data_type":"","is_nullable":true,"column_default":null},
      {"name":"b","data_type":"","is_nullable":true,"column_default":null}])"));
  for (const char* table : {"nope", "t\"); DROP TABLE t; --"})
    EXPECT_EQ(columns(t.app, id, "", table), Json::array()) << table;
  // The second name above contains a quote that would close a quoted identifier; the table still
  // has its three columns, so nothing after that quote was run.
  EXPECT_EQ(columns(t.app, id, "", "t").size(), 3u);
  std::filesystem::remove_all(dir);
}

TEST(PostgresSchema, PrimaryKeysInKeyOrderByRegclass) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  // The key names b before a while the table defines a first, so key order and table order give
  // different answers.
  for (const char* sql :
       {"CREATE TABLE pk_ba (a int, b int, c int, PRIMARY KEY (b, a))",
        "CREATE TABLE \"MixedCase\" (id int PRIMARY KEY, other int)", "CREATE TABLE nokey (x int)"})
    must_query(t.app, id, db.name(), sql);
  struct Case {
    // A std::string rather than a C string, because one of the names carries a NUL and must keep
    // what follows it.
    std::string table;
    bool ok;
    std::string answer;
  };
  // The server resolves these names as it does identifiers in SQL: a schema prefix is accepted,
  // and an unquoted MixedCase is folded to lower case and not found. The length 7 in the last case
  // keeps the NUL and the x; without it the string would end at pk_ba and succeed.
  const Case cases[] = {
      {"pk_ba", true, R"(["b","a"])"},
      {"public.pk_ba", true, R"(["b","a"])"},
      {"\"MixedCase\"", true, R"(["id"])"},
      {"MixedCase", false, "relation \"mixedcase\" does not exist"},
      {"nokey", true, "[]"},
      {"nope", false, "relation \"nope\" does not exist"},
      // The name is a bound value: a NUL is the server's to refuse.
      {std::string("pk_ba\0x", 7), false, "invalid byte sequence for encoding \"UTF8\": 0x00"},
  };
  for (const auto& c : cases) {
    auto a = primary_keys(t.app, id, db.name(), c.table);
    EXPECT_EQ(a.ok, c.ok) << c.table;
    EXPECT_EQ(a.text, c.answer) << c.table;
  }
  // Another database: a pool for the call, closed again.
  const auto home = postgres().database;
  auto elsewhere = connect(t.app, pg_config(home));
  // As in the table listing, the owner's session must be gone first, so that the zero after the
  // call speaks for the temporary pool alone.
  EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", id}}).text, "null");
  EXPECT_EQ(pg_sessions_settled(t.app, elsewhere, home, db.name(), 0), 0);
  auto a = primary_keys(t.app, elsewhere, db.name(), "pk_ba");
  EXPECT_EQ(a.text, R"(["b","a"])");
  EXPECT_EQ(pg_sessions_settled(t.app, elsewhere, home, db.name(), 0), 0);
  auto missing = primary_keys(t.app, elsewhere, "dovra_no_such_db", "pk_ba");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("database \"dovra_no_such_db\" does not exist"), std::string::npos)
      << missing.text;
}

TEST(MySqlSchema, PrimaryKeysInTableOrder) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(db.name()));
  for (const char* sql : {"CREATE TABLE pk_ba (a int, b int, c int, PRIMARY KEY (b, a))",
                          "CREATE TABLE nokey (x int)"})
    must_query(t.app, id, db.name(), sql);
  // The key is declared as (b, a), yet MySQL's answer follows the column order of the table,
  // unlike the PostgreSQL and SQLite answers.
  EXPECT_EQ(primary_keys(t.app, id, db.name(), "pk_ba").text, R"(["a","b"])");
  EXPECT_EQ(primary_keys(t.app, id, db.name(), "nokey").text, "[]");
  // An unknown schema is again an empty answer, even though the table name exists in the scratch
  // database.
  EXPECT_EQ(primary_keys(t.app, id, "dovra_no_such_schema", "pk_ba").text, "[]");
}

TEST(SqliteSchema, PrimaryKeysInKeyOrder) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-schema");
  // The table rowid_only has just SQLite's implicit rowid and no declared key, so its answer must
  // be empty.
  auto file = sqlite_file(dir, "k.db",
                          "CREATE TABLE pk_ba (a, b, c, PRIMARY KEY (b, a));"
                          "CREATE TABLE rowid_only (x);"
                          "CREATE TABLE \"it's\" (id INTEGER PRIMARY KEY, y);");
  auto id = connect(t.app, sqlite_config(file));
  struct Case {
    const char* table;
    const char* keys;
  };
  // The name with an apostrophe must be found as it stands. The last name would close a quoted
  // argument and add a row x of its own if it became part of the statement; the empty answer shows
  // it was looked up whole.
  const Case cases[] = {
      {"pk_ba", R"(["b","a"])"},      {"rowid_only", "[]"}, {"it's", R"(["id"])"}, {"nope", "[]"},
      {"it') UNION SELECT 'x", "[]"},
  };
  for (const auto& c : cases) {
    auto a = primary_keys(t.app, id, "", c.table);
    // An unknown table is expected to succeed with an empty list here, where PostgreSQL reports a
    // missing relation.
    EXPECT_TRUE(a.ok) << c.table << ": " << a.text;
    EXPECT_EQ(a.text, c.keys) << c.table;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dovra
