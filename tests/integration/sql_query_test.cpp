#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using testing::call;
using Kind = ScratchDatabase::Kind;

// One row of cells by column name, from a fetch result.
Json row_by_name(const Json& result, std::size_t row = 0) {
  Json o = Json::object();
  for (std::size_t i = 0; i < result["columns"].size(); ++i)
    o[result["columns"][i].get<std::string>()] = result["rows"][row][i];
  return o;
}

TEST(PostgresQuery, MapsCellsAndGivesNonJsonTypesAsText) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  auto r = must_query(t.app, id, db.name(), R"(SELECT
      1::int4 AS i4, (-5)::int2 AS i2, 9007199254740993::int8 AS i8,
      1.5::numeric AS num, 'NaN'::float8 AS nan, 'Infinity'::float4 AS inf, 0.25::float8 AS f8,
      '{"b": [1, true], "a": null}'::jsonb AS jb, '[1,2]'::json AS js,
      true AS yes, 'x'::varchar AS vc, 'ab'::char(4) AS ch, 'n'::name AS nm,
      TIMESTAMP '2024-01-02 03:04:05.5' AS ts, DATE '2024-01-02' AS d,
      INTERVAL '1 day 2 hours' AS iv, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid AS u,
      '\xdead'::bytea AS b, ARRAY[1,2] AS arr, 12.5::money AS m,
      NULL::int4 AS null_int, NULL::text AS null_text)");
  EXPECT_EQ(r["row_count"], 1);
  Json expected = Json::parse(R"({
      "i4": 1, "i2": -5, "i8": 9007199254740993,
      "num": 1.5, "nan": "NaN", "inf": "Infinity", "f8": 0.25,
      "jb": {"a": null, "b": [1, true]}, "js": [1, 2],
      "yes": true, "vc": "x", "ch": "ab  ", "nm": "n",
      "ts": "2024-01-02 03:04:05.5", "d": "2024-01-02",
      "iv": "1 day 02:00:00", "u": "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
      "b": "\\xdead", "arr": "{1,2}", "m": "$12.50",
      "null_int": null, "null_text": null})");
  EXPECT_EQ(row_by_name(r), expected);
  // The current timestamp is text too, never null.
  auto now = must_query(t.app, id, db.name(), "SELECT now() AS n");
  EXPECT_TRUE(now["rows"][0][0].is_string()) << now;
}

// The rows of an answer text, as written: a JSON reader here would round
// what it reads.
std::string rows_text(const std::string& answer) {
  const auto from = answer.find("\"rows\":");
  const auto to = answer.find(",\"row_count\":");
  return from == std::string::npos || to == std::string::npos ? answer
                                                              : answer.substr(from, to - from);
}

// Every digit of a numeric reaches the page: an integer of any size as a
// JSON integer, another value as a number where the double is that very
// decimal and as its text where it is not; sums of bigints are numerics.
// A query and a table page write them alike.
TEST(PostgresQuery, NumericValuesKeepEveryDigit) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  must_query(t.app, id, db.name(), "CREATE TABLE nums (k numeric(40,0) PRIMARY KEY, v numeric)");
  must_query(t.app, id, db.name(),
             "INSERT INTO nums VALUES (12345678901234567891, 1.5), "
             "(-123456789012345678901234567890, 12345678901234567.5), (7, 0.1), "
             "(9007199254740993, 12.000), (-9223372036854775809, 'NaN'), "
             "(18446744073709551615, 0.12345678901234567890123)");
  const std::string expected =
      R"("rows":[[-123456789012345678901234567890,"12345678901234567.5"],)"
      R"([-9223372036854775809,"NaN"],[7,0.1],[9007199254740993,12],)"
      R"([12345678901234567891,1.5],[18446744073709551615,"0.12345678901234567890123"]])";
  auto queried = query(t.app, id, db.name(), "SELECT k, v FROM nums ORDER BY k");
  ASSERT_TRUE(queried.ok) << queried.text;
  EXPECT_EQ(rows_text(queried.text), expected);
  auto page = call(t.app, "get_table_data",
                   {{"connectionId", id}, {"database", db.name()}, {"table", "nums"},
                    {"page", 0}, {"pageSize", 50}, {"sortCol", "k"}, {"sortDir", "asc"}});
  ASSERT_TRUE(page.ok) << page.text;
  EXPECT_EQ(rows_text(page.text), expected);

  auto sum = query(t.app, id, db.name(),
                   "SELECT sum(v), sum(v) - 1 FROM (VALUES (9007199254740993::int8), "
                   "(9007199254740993::int8)) AS t(v)");
  EXPECT_EQ(rows_text(sum.text), R"("rows":[[18014398509481986,18014398509481985]])");
  // A row keyed by such a value is found by it.
  auto deleted = query(t.app, id, db.name(), "DELETE FROM nums WHERE k = 12345678901234567891");
  EXPECT_EQ(deleted.json()["row_count"], 1);
}

// Below the smallest normal double, a double holds fewer than 15 digits:
// such a numeric is its text unless the double is that very decimal.
TEST(PostgresQuery, NumericBelowTheNormalDoublesKeepsEveryDigit) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  struct Case {
    const char* value;
    bool as_text;
  };
  for (const Case& c : {Case{"1.23456789012345e-310", true}, Case{"-9.87654321098765e-312", true},
                        Case{"1.5e-310", false}, Case{"1.23456789012345e-300", false}}) {
    SCOPED_TRACE(c.value);
    auto r = must_query(t.app, id, db.name(),
                        std::string("SELECT v, v::text FROM (SELECT '") + c.value +
                            "'::numeric AS v) AS s");
    const Json& cell = r["rows"][0][0];
    if (c.as_text) {
      EXPECT_EQ(cell, r["rows"][0][1]);
    } else {
      ASSERT_TRUE(cell.is_number_float()) << cell;
      EXPECT_EQ(cell.get<double>(), std::strtod(c.value, nullptr));
    }
  }
}

TEST(PostgresQuery, FetchAndDataChangingPaths) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  auto created =
      must_query(t.app, id, db.name(), "CREATE TABLE items (id int PRIMARY KEY, name text)");
  EXPECT_EQ(created["columns"], Json::parse(R"(["rows_affected"])"));
  EXPECT_EQ(created["rows"], Json::parse("[[0]]"));
  EXPECT_EQ(created["row_count"], 0);
  auto inserted = must_query(t.app, id, db.name(),
                             " \n\tINSERT INTO items VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  EXPECT_EQ(inserted["rows"], Json::parse("[[3]]"));
  EXPECT_EQ(inserted["row_count"], 3);
  auto none = must_query(t.app, id, db.name(), "UPDATE items SET name = 'z' WHERE id = 99");
  EXPECT_EQ(none["rows"], Json::parse("[[0]]"));
  EXPECT_EQ(none["row_count"], 0);

  // An empty result has no columns, even though the statement has some.
  auto empty = must_query(t.app, id, db.name(), "SELECT * FROM items WHERE id < 0");
  EXPECT_EQ(empty, Json::parse(R"({"columns":[],"rows":[],"row_count":0,"execution_time_ms":)" +
                               std::to_string(empty["execution_time_ms"].get<int>()) + "}"));

  // Duplicate names stay, in order; cells go by position.
  auto join =
      must_query(t.app, id, db.name(),
                 "SELECT a.id, b.id FROM items a JOIN items b ON b.id = a.id + 1 ORDER BY 1");
  EXPECT_EQ(join["columns"], Json::parse(R"(["id","id"])"));
  EXPECT_EQ(join["rows"], Json::parse("[[1,2],[2,3]]"));

  // A comment first: the fetch path, no rows, but the row is inserted.
  auto commented =
      must_query(t.app, id, db.name(), "-- add one\nINSERT INTO items VALUES (4, 'd')");
  EXPECT_EQ(commented["columns"], Json::array());
  EXPECT_EQ(commented["row_count"], 0);
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT count(*)::int4 FROM items")["rows"],
            Json::parse("[[4]]"));

  // Two statements: refused by the server, neither runs.
  auto two = query(t.app, id, db.name(),
                   "INSERT INTO items VALUES (5, 'e'); INSERT INTO items VALUES (6, 'f')");
  EXPECT_FALSE(two.ok);
  EXPECT_EQ(two.text, "cannot insert multiple commands into a prepared statement");
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT count(*)::int4 FROM items")["rows"],
            Json::parse("[[4]]"));

  // The server's own text, no prefix.
  auto missing = query(t.app, id, db.name(), "SELECT * FROM nope");
  EXPECT_EQ(missing.text, "relation \"nope\" does not exist");
  auto dup = query(t.app, id, db.name(), "INSERT INTO items VALUES (1, 'again')");
  EXPECT_EQ(dup.text, "duplicate key value violates unique constraint \"items_pkey\"");
}

// Rows reach the answer as the server sends them, so a statement can fail
// after many rows were mapped: the call answers the server's error alone,
// and the connection serves the next query.
TEST(PostgresQuery, AFailureAfterManyRowsAnswersTheErrorAndKeepsTheConnection) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  auto failed = query(t.app, id, db.name(),
                      "SELECT g, 1 / (50000 - g) AS q FROM generate_series(1, 60000) g");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "division by zero");
  for (int i = 0; i < 3; ++i) {
    auto r = must_query(t.app, id, db.name(), "SELECT count(*)::int4 AS n FROM generate_series(1, 3)");
    EXPECT_EQ(r["rows"], Json::parse("[[3]]"));
    EXPECT_EQ(r["row_count"], 1);
  }
  // An empty answer still has neither columns nor rows.
  auto empty = must_query(t.app, id, db.name(), "SELECT 1 AS one WHERE false");
  EXPECT_EQ(empty["rows"], Json::array());
  EXPECT_EQ(empty["row_count"], 0);
}

TEST(PostgresQuery, AnotherDatabaseGoesThroughAPoolOfItsOwn) {
  TestApp t;
  ScratchDatabase home(Kind::Postgres);
  ScratchDatabase other(Kind::Postgres);
  auto id = connect(t.app, pg_config(home.name()));
  EXPECT_EQ(must_query(t.app, id, home.name(), "SELECT current_database()")["rows"][0][0],
            home.name());
  EXPECT_EQ(must_query(t.app, id, other.name(), "SELECT current_database()")["rows"][0][0],
            other.name());
  auto missing = query(t.app, id, "dovra_no_such_db", "SELECT 1");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("database \"dovra_no_such_db\" does not exist"), std::string::npos)
      << missing.text;
  EXPECT_EQ(missing.text.find("PostgreSQL connection failed"), std::string::npos);
  // The empty text is another database too.
  EXPECT_FALSE(query(t.app, id, "", "SELECT 1").ok);
  // The temporary pool is closed after the call: no session of ours stays in `other`.
  auto left = must_query(
      t.app, id, home.name(),
      "SELECT count(*)::int4 FROM pg_stat_activity WHERE datname = '" + other.name() + "'");
  EXPECT_EQ(left["rows"], Json::parse("[[0]]"));
}

TEST(MySqlQuery, MapsCellsWithoutTurningValuesIntoNull) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(db.name()));
  must_query(t.app, id, db.name(), R"(CREATE TABLE cells (
      d DOUBLE, f FLOAT, dec_ DECIMAL(10,2), ti TINYINT(1), si SMALLINT, bi BIGINT,
      ubi BIGINT UNSIGNED, uti TINYINT UNSIGNED, dt DATETIME, dt6 DATETIME(6), da DATE, tm TIME,
      yr YEAR, b1 BIT(1), b12 BIT(12), vc VARCHAR(20), vcb VARCHAR(20) COLLATE utf8mb4_bin,
      tx TEXT, en ENUM('x','y'), vb VARBINARY(8), bl BLOB, js JSON, n INT))");
  must_query(t.app, id, db.name(), R"(INSERT INTO cells VALUES (
      1.25, 0.5, 12.50, 1, -300, -9000000000, 18446744073709551615, 255,
      '2024-01-02 03:04:05', '2024-01-02 03:04:05.123456', '2024-01-02', '-12:00:01',
      2024, b'1', b'101010101010', 'héllo', 'bin-collated', 'long text', 'y',
      x'00FF', x'DEAD', '{"a": [1, true]}', NULL))");
  must_query(t.app, id, db.name(), "INSERT INTO cells (ti, b1) VALUES (0, b'0')");
  auto r = must_query(t.app, id, db.name(), "SELECT * FROM cells");
  EXPECT_EQ(r["row_count"], 2);
  Json expected = Json::parse(R"({
      "d": 1.25, "f": 0.5, "dec_": "12.50", "ti": 1, "si": -300, "bi": -9000000000,
      "ubi": 18446744073709551615, "uti": 255,
      "dt": "2024-01-02 03:04:05", "dt6": "2024-01-02 03:04:05.123456", "da": "2024-01-02",
      "tm": "-12:00:01", "yr": "2024", "b1": true, "b12": 2730, "vc": "héllo",
      "vcb": "bin-collated", "tx": "long text", "en": "y", "vb": "0x00FF", "bl": "0xDEAD",
      "js": {"a": [1, true]}, "n": null})");
  EXPECT_EQ(row_by_name(r), expected);
  auto second = row_by_name(r, 1);
  EXPECT_EQ(second["ti"], 0);
  EXPECT_EQ(second["b1"], false);
}

TEST(MySqlQuery, FetchAndDataChangingPaths) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(db.name()));
  EXPECT_EQ(must_query(t.app, id, db.name(),
                       "CREATE TABLE items (id INT PRIMARY KEY, name TEXT)")["rows"],
            Json::parse("[[0]]"));
  EXPECT_EQ(must_query(t.app, id, db.name(), "INSERT INTO items VALUES (1,'a'),(2,'b')")["rows"],
            Json::parse("[[2]]"));
  // A row that already holds the value still counts as matched.
  auto same = must_query(t.app, id, db.name(), "UPDATE items SET name = 'a' WHERE id = 1");
  EXPECT_EQ(same["rows"], Json::parse("[[1]]"));
  EXPECT_EQ(
      must_query(t.app, id, db.name(), "UPDATE items SET name = 'q' WHERE id = 9")["row_count"], 0);
  auto empty = must_query(t.app, id, db.name(), "SELECT * FROM items WHERE id < 0");
  EXPECT_EQ(empty["columns"], Json::array());
  EXPECT_EQ(empty["rows"], Json::array());
  EXPECT_EQ(empty["row_count"], 0);

  auto two = query(t.app, id, db.name(),
                   "INSERT INTO items VALUES (3,'c'); INSERT INTO items VALUES (4,'d')");
  EXPECT_FALSE(two.ok);
  EXPECT_NE(two.text.find("SQL syntax"), std::string::npos) << two.text;
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT count(*) FROM items")["rows"],
            Json::parse("[[2]]"));

  auto missing = query(t.app, id, db.name(), "SELECT * FROM nope");
  EXPECT_EQ(missing.text, "Table '" + db.name() + ".nope' doesn't exist");
  // A value longer than the first buffer is fetched again, whole.
  auto big = must_query(t.app, id, db.name(), "SELECT REPEAT('x', 3000000) AS big, x'00' AS one");
  EXPECT_EQ(big["rows"][0][0], std::string(3000000, 'x'));
  EXPECT_EQ(big["rows"][0][1], "0x00");
  // A statement the server cannot prepare still runs.
  EXPECT_TRUE(query(t.app, id, db.name(), "PREPARE s FROM 'SELECT 1'").ok);
}

TEST(MySqlQuery, AnotherSchemaGoesThroughAPoolOfItsOwn) {
  TestApp t;
  ScratchDatabase home(Kind::MySql);
  ScratchDatabase other(Kind::MySql);
  auto id = connect(t.app, mysql_config(home.name()));
  EXPECT_EQ(must_query(t.app, id, home.name(), "SELECT DATABASE()")["rows"][0][0], home.name());
  EXPECT_EQ(must_query(t.app, id, other.name(), "SELECT DATABASE()")["rows"][0][0], other.name());
  auto missing = query(t.app, id, "dovra_no_such_schema", "SELECT 1");
  EXPECT_EQ(missing.text, "Unknown database 'dovra_no_such_schema'");
}

// A USE typed in a tab moves only that statement's session: the pooled
// connection goes back to the record's schema before it serves again, and a
// record without a schema gets a fresh connection instead.
TEST(MySqlQuery, UseInATabDoesNotMoveThePooledConnection) {
  TestApp t;
  ScratchDatabase home(Kind::MySql);
  ScratchDatabase other(Kind::MySql);
  auto id = connect(t.app, mysql_config(home.name()));
  must_query(t.app, id, home.name(), "CREATE TABLE items (id INT)");
  must_query(t.app, id, home.name(), "INSERT INTO items VALUES (1), (2)");
  for (const auto& used : {other.name(), std::string("mysql"), home.name()}) {
    must_query(t.app, id, home.name(), "USE " + used);
    EXPECT_EQ(must_query(t.app, id, home.name(), "SELECT DATABASE()")["rows"][0][0], home.name())
        << "after USE " << used;
    EXPECT_EQ(must_query(t.app, id, home.name(), "SELECT COUNT(*) FROM items")["rows"],
              Json::parse("[[2]]"));
  }

  auto bare = connect(t.app, mysql_config(""));
  EXPECT_EQ(must_query(t.app, bare, "", "SELECT DATABASE()")["rows"], Json::parse("[[null]]"));
  must_query(t.app, bare, "", "USE " + other.name());
  EXPECT_EQ(must_query(t.app, bare, "", "SELECT DATABASE()")["rows"], Json::parse("[[null]]"));
}

TEST(SqliteQuery, RunsEveryStatementAndMapsByStorageClass) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-sqlite");
  auto file = sqlite_file(dir, "q.db");
  auto id = connect(t.app, sqlite_config(file));
  // `database` is ignored.
  auto created =
      must_query(t.app, id, "whatever",
                 "CREATE TABLE t (r REAL, b BLOB, flag BOOLEAN, tx TEXT);"
                 "INSERT INTO t VALUES (1e999, x'00ff', 1, 'ok');"
                 "INSERT INTO t VALUES (-1e999, NULL, 0, CAST(x'ff' AS TEXT)), (2.5, x'', 1, '')");
  EXPECT_EQ(created["rows"], Json::parse("[[3]]"));
  // Statements that change nothing count nothing, even after an INSERT.
  EXPECT_EQ(must_query(t.app, id, "", "INSERT INTO t (r) VALUES (1); CREATE TABLE u (a)")["rows"],
            Json::parse("[[1]]"));
  auto r = must_query(t.app, id, "", "SELECT * FROM t WHERE r IS NOT 1; SELECT 7 AS seven");
  EXPECT_EQ(r["columns"], Json::parse(R"(["r","b","flag","tx"])"));
  EXPECT_EQ(r["rows"],
            Json::parse(R"([["Inf","0x00FF",1,"ok"],["-Inf",null,0,"0xFF"],[2.5,"0x",1,""],[7]])"));
  EXPECT_EQ(r["row_count"], 4);
  auto bad = query(t.app, id, "", "INSERT INTO t (r) VALUES (5); SELECT * FROM nope");
  EXPECT_EQ(bad.text, "no such table: nope");
  // What ran before the failing statement stays done.
  EXPECT_EQ(must_query(t.app, id, "", "SELECT count(*) FROM t WHERE r = 5")["rows"],
            Json::parse("[[1]]"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dovra
