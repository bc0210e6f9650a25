/*
 * Drives the "get_table_data" command against PostgreSQL, MySQL, SQLite and CSV sources and checks
 * the rows, column names, totals and errors that come back. The three SQL engines load the same
 * five rows into a table whose names contain the engine's own quote character, then run one shared
 * set of sorting and paging checks before testing what is particular to each. The PostgreSQL tests
 * share a fixture that connects and creates the tables first; the others build their own source in
 * the test body. Expected id lists depend on the insertion order in kRows, so changing those rows
 * means recomputing them.
 */
#include <chrono>
#include <filesystem>
#include <future>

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
using Opt = std::optional<std::string>;

// The first cell of every row.
Json ids(const Json& page) {
  // Starts as an array rather than null, so a page without rows compares equal to a parsed "[]".
  Json out = Json::array();
  for (const auto& row : page["rows"]) out.push_back(row[0]);
  return out;
}

// Rows inserted out of order; the second column sorts them differently from
// the first. Natural order 3 1 2 5 4; by the text column 5 3 4 2 1.
constexpr const char* kRows = "(3, 'b'), (1, 'e'), (2, 'd'), (5, 'a'), (4, 'c')";

// What every SQL engine must agree on, with `weird` the text column's name
// and `table` the table's name as the page sends them.
void expect_sorting_and_paging(App& app, const std::string& id, const std::string& database,
                               const std::string& table, const std::string& weird) {
  // One sort request and the id order it must give. Only "desc" in any letter case reverses the
  // order; a longer word, a leading space, null or a missing direction all sort ascending. With an
  // empty or null column the direction has no effect and rows come back as inserted, 3 1 2 5 4.
  struct Sort {
    Opt col;
    Json dir;  // null: sent as null; a string; or a discarded value: left out
    const char* ids;
  };
  // A discarded value stands for "leave the key out", because a null Json is itself one of the
  // directions to send.
  const Json absent = Json(Json::value_t::discarded);
  const Sort sorts[] = {
      {weird, "desc", "[1,2,4,3,5]"},       {weird, "DESC", "[1,2,4,3,5]"},
      {weird, "Desc", "[1,2,4,3,5]"},       {weird, "asc", "[5,3,4,2,1]"},
      {weird, "descending", "[5,3,4,2,1]"}, {weird, " desc", "[5,3,4,2,1]"},
      {weird, nullptr, "[5,3,4,2,1]"},      {weird, absent, "[5,3,4,2,1]"},
      {"", "desc", "[3,1,2,5,4]"},          {std::nullopt, "desc", "[3,1,2,5,4]"},
  };
  for (const auto& s : sorts) {
    Json args = page_args(id, database, table, 0, 50, s.col);
    if (!s.dir.is_discarded()) args["sortDir"] = s.dir;
    auto page = must_call(app, "get_table_data", args);
    EXPECT_EQ(ids(page), Json::parse(s.ids)) << args.dump();
    EXPECT_EQ(page["row_count"], 5);
    EXPECT_EQ(page["columns"][1], weird);
    EXPECT_TRUE(page["execution_time_ms"].is_number_unsigned());
  }
  struct Paging {
    std::int64_t page;
    std::int64_t size;
    const char* ids;
  };
  // Sorted by id, the offset is page times size: page 1 of size 2 skips two rows and gives 3 and
  // 4, and page 2 holds only the 5 that is left. Size 0 and pages past the end succeed with no
  // rows. The last case has an offset of 10,000,000,000, more than 32 bits can hold.
  const Paging pagings[] = {{0, 2, "[1,2]"}, {1, 2, "[3,4]"}, {2, 2, "[5]"},         {3, 2, "[]"},
                            {1, 3, "[4,5]"}, {0, 0, "[]"},    {100000, 100000, "[]"}};
  for (const auto& p : pagings) {
    auto page =
        must_call(app, "get_table_data", page_args(id, database, table, p.page, p.size, "id"));
    EXPECT_EQ(ids(page), Json::parse(p.ids)) << p.page << " x " << p.size;
    // The total, not the page's length; no column names without rows.
    EXPECT_EQ(page["row_count"], 5);
    if (page["rows"].empty()) {
      EXPECT_EQ(page["columns"], Json::array());
    }
  }
}

// A new fixture object is built for every test, so each one starts with its own connection and
// freshly created tables. Members are destroyed in reverse order: db_ goes while t_ still exists.
class PostgresPages : public ::testing::Test {
 protected:
  void SetUp() override {
    id_ = connect(t_.app, pg_config(db_.name()));
    // Inside a quoted SQL name a doubled quote means one quote, so the table is really called
    // Page"Items and the column we"ird. The fixed default fills the third column, which the insert
    // leaves out, with a value that can be compared exactly.
    must_query(t_.app, id_, db_.name(),
               "CREATE TABLE \"Page\"\"Items\" (id int, \"we\"\"ird\" text, "
               "at timestamp DEFAULT '2024-01-02 03:04:05')");
    must_query(t_.app, id_, db_.name(),
               std::string("INSERT INTO \"Page\"\"Items\" (id, \"we\"\"ird\") VALUES ") + kRows);
    // Stays empty. One test names it in an embedded DROP TABLE and another locks it to hold up a
    // page request.
    must_query(t_.app, id_, db_.name(), "CREATE TABLE victim (x int)");
  }
  TestApp t_;
  ScratchDatabase db_{Kind::Postgres};
  std::string id_;
};

TEST_F(PostgresPages, SortsAndPagesWithQuotedNames) {
  expect_sorting_and_paging(t_.app, id_, db_.name(), "Page\"Items", "we\"ird");
  auto page =
      must_call(t_.app, "get_table_data", page_args(id_, db_.name(), "Page\"Items", 0, 1, "id"));
  EXPECT_EQ(page["columns"], Json::parse(R"(["id","we\"ird","at"])"));
  EXPECT_EQ(page["rows"], Json::parse(R"([[1,"e","2024-01-02 03:04:05"]])"));
}

TEST_F(PostgresPages, TheServerJudgesNamesAndNumbers) {
  struct Case {
    std::string table;
    std::int64_t page;
    std::int64_t size;
    Opt sort;
    std::string error;
  };
  // Page -1 of size 2 gives offset -2, while size -1 on page 0 keeps the offset at 0, so only the
  // limit is wrong there. The names with embedded quotes must come back whole in the error, which
  // shows they were read as a single identifier. The lower-case table name fails because quoted
  // names keep their case.
  const Case cases[] = {
      {"Page\"Items", -1, 2, "id", "OFFSET must not be negative"},
      {"Page\"Items", 0, -1, "id", "LIMIT must not be negative"},
      {"Page\"Items", 0, 2, "nope", "column \"nope\" does not exist"},
      {"Page\"Items", 0, 2, "id\" DESC, \"we\"\"ird",
       "column \"id\" DESC, \"we\"\"ird\" does not exist"},
      {"page\"items", 0, 2, std::nullopt, "relation \"public.page\"items\" does not exist"},
      {"victim\"; DROP TABLE victim; --", 0, 2, std::nullopt,
       "relation \"public.victim\"; DROP TABLE victim; --\" does not exist"},
  };
  for (const auto& c : cases) {
    auto a =
        call(t_.app, "get_table_data", page_args(id_, db_.name(), c.table, c.page, c.size, c.sort));
    EXPECT_FALSE(a.ok) << c.table;
    EXPECT_EQ(a.text, c.error) << c.table;
  }
  // The offset wraps around as a 64-bit product: 2^62 * 4 = 0.
  auto wrapped =
      must_call(t_.app, "get_table_data",
                page_args(id_, db_.name(), "Page\"Items", std::int64_t{1} << 62, 4, "id"));
  EXPECT_EQ(ids(wrapped), Json::parse("[1,2,3,4]"));
  // The count is 0 whether or not anything was tried; that the query still finds the table is what
  // proves it was not dropped.
  EXPECT_EQ(must_query(t_.app, id_, db_.name(), "SELECT count(*) FROM victim")["rows"],
            Json::parse("[[0]]"));
}

TEST_F(PostgresPages, AnotherDatabaseIsReadThroughAPoolClosedAfterTheCall) {
  const auto home = postgres().database;
  auto elsewhere = connect(t_.app, pg_config(home));
  // Closes the fixture's own connection first, so that sessions counted in the scratch database
  // afterwards can only come from the page request below.
  EXPECT_EQ(call(t_.app, "disconnect", {{"connectionId", id_}}).text, "null");
  EXPECT_EQ(pg_sessions_settled(t_.app, elsewhere, home, db_.name(), 0), 0);
  auto page = must_call(t_.app, "get_table_data",
                        page_args(elsewhere, db_.name(), "Page\"Items", 1, 2, "we\"ird", "DESC"));
  // Descending by text the ids run 1 2 4 3 5, and page 1 of size 2 is the second pair.
  EXPECT_EQ(ids(page), Json::parse("[4,3]"));
  EXPECT_EQ(page["row_count"], 5);
  EXPECT_EQ(pg_sessions_settled(t_.app, elsewhere, home, db_.name(), 0), 0);
  auto missing =
      call(t_.app, "get_table_data", page_args(elsewhere, "dovra_no_such_db", "t", 0, 1));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("database \"dovra_no_such_db\" does not exist"), std::string::npos)
      << missing.text;
  EXPECT_EQ(missing.text.find("PostgreSQL connection failed"), std::string::npos);
}

// One server that does not answer must not hold up commands on others, nor
// other commands on the same connection.
TEST_F(PostgresPages, ASlowPageDoesNotStallOtherConnections) {
  // A pool of the test's own, apart from the app, so the lock is held by a session that the app's
  // commands do not use.
  auto admin =
      db::ConnectionPool::connect(models::read_connection_config(pg_config(db_.name())).value());
  ASSERT_TRUE(admin.ok()) << admin.error();
  auto locker = (*admin)->connect_single(db_.name());
  ASSERT_TRUE(locker.ok()) << locker.error();
  // The lock lasts until the transaction ends, and PostgreSQL refuses LOCK TABLE outside one. This
  // mode conflicts even with a plain SELECT.
  ASSERT_TRUE((*locker)->execute_raw("BEGIN").ok());
  ASSERT_TRUE((*locker)->execute_raw("LOCK TABLE victim IN ACCESS EXCLUSIVE MODE").ok());

  auto slow =
      testing::call_async(t_.app, "get_table_data", page_args(id_, db_.name(), "victim", 0, 10));
  // Until the slow call reached the server and waits on the lock.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Runs on the same connection id as the blocked call, so it already needs that connection to
  // serve two commands at once. The query's own text contains "victim", hence the exclusion of its
  // own backend.
  auto waiting = [&] {
    return must_query(t_.app, id_, db_.name(),
                      "SELECT count(*)::int4 FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                      "AND query LIKE '%victim%' AND pid <> pg_backend_pid()")["rows"][0][0]
               .get<int>() == 1;
  };
  while (!waiting() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Asks once more after the loop, so running out of the 20 seconds fails here instead of passing
  // unnoticed.
  ASSERT_TRUE(waiting()) << "the page never waited on the lock";
  // A zero wait only reads the state: timeout means the call is still running.
  ASSERT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  auto dir = testing::make_temp_dir("dovra-pages");
  auto sqlite = connect(t_.app, sqlite_config(sqlite_file(dir, "f.db", "CREATE TABLE f (x)")));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(must_call(t_.app, "get_tables", {{"connectionId", sqlite}, {"database", ""}}),
            Json::parse(R"([{"name":"f","table_type":"TABLE"}])"));
  EXPECT_EQ(must_call(t_.app, "get_databases", {{"connectionId", id_}}).empty(), false);
  EXPECT_EQ(must_call(t_.app, "get_table_data",
                      page_args(id_, db_.name(), "Page\"Items", 0, 1))["row_count"],
            5);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  // Still blocked after the three calls, so they really did overlap with the slow one.
  EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Must come before slow.get(), which would otherwise wait on a lock that this same thread holds.
  ASSERT_TRUE((*locker)->execute_raw("ROLLBACK").ok());
  auto answer = slow.get();
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.json()["row_count"], 0);
  std::filesystem::remove_all(dir);
}

TEST(MySqlPages, SortsAndPagesWithQuotedNamesInAnySchema) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(mysql().database));
  // The connection is opened on another schema, so the table is created by its qualified name and
  // the page request reaches it through its database argument.
  const std::string table = "`" + db.name() + "`.`Page``Items`";
  must_query(
      t.app, id, mysql().database,
      "CREATE TABLE " + table + " (id int, `we``ird` varchar(5), amount decimal(5,2) DEFAULT 1.5)");
  must_query(t.app, id, mysql().database,
             "INSERT INTO " + table + " (id, `we``ird`) VALUES " + kRows);
  expect_sorting_and_paging(t.app, id, db.name(), "Page`Items", "we`ird");

  auto page =
      must_call(t.app, "get_table_data", page_args(id, db.name(), "Page`Items", 0, 1, "id"));
  // A decimal arrives as text with its full scale: the default 1.5 in decimal(5,2) reads "1.50".
  EXPECT_EQ(page["rows"], Json::parse(R"([[1,"e","1.50"]])"));
  auto negative =
      call(t.app, "get_table_data", page_args(id, db.name(), "Page`Items", -1, 2, "id"));
  EXPECT_FALSE(negative.ok);
  // MySQL's grammar has no negative offset, so this fails as a syntax error.
  EXPECT_NE(negative.text.find("syntax"), std::string::npos) << negative.text;
  // A double quote is no quote character here.
  auto dq = call(t.app, "get_table_data", page_args(id, db.name(), "Page\"Items", 0, 2));
  EXPECT_FALSE(dq.ok);
  EXPECT_NE(dq.text.find("Page\"Items"), std::string::npos) << dq.text;
  auto schema = call(t.app, "get_table_data", page_args(id, "x`.`y", "Page`Items", 0, 2));
  EXPECT_FALSE(schema.ok);
}

TEST(SqlitePages, SortsAndPagesWithQuotedNames) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-pages");
  auto file =
      sqlite_file(dir, "p.db",
                  std::string("CREATE TABLE \"Page\"\"Items\" (id INTEGER, \"we\"\"ird\" TEXT);"
                              "INSERT INTO \"Page\"\"Items\" VALUES ") +
                      kRows + "; CREATE TABLE victim (x);");
  auto id = connect(t.app, sqlite_config(file));
  expect_sorting_and_paging(t.app, id, "ignored", "Page\"Items", "we\"ird");
  // SQLite reads a negative offset as none and a negative limit as no limit.
  auto negative = must_call(t.app, "get_table_data", page_args(id, "", "Page\"Items", -1, 2, "id"));
  EXPECT_EQ(ids(negative), Json::parse("[1,2]"));
  auto unlimited =
      must_call(t.app, "get_table_data", page_args(id, "", "Page\"Items", 0, -1, "id"));
  EXPECT_EQ(ids(unlimited), Json::parse("[1,2,3,4,5]"));
  // The second name has a null character after "victim". The explicit length keeps what follows
  // it; without it the string would end at "victim", an existing table, and the call would
  // succeed. The 32 counts 31 characters plus the literal's closing null.
  for (const std::string& table : {std::string("victim\"; DROP TABLE victim; --"),
                                   std::string("victim\0\"; DROP TABLE victim; --", 32)}) {
    auto a = call(t.app, "get_table_data", page_args(id, "", table, 0, 2));
    EXPECT_FALSE(a.ok) << table;
  }
  // A successful read with a total of 0 shows the table survived both names above.
  EXPECT_EQ(must_call(t.app, "get_table_data", page_args(id, "", "victim", 0, 2))["row_count"], 0);
  std::filesystem::remove_all(dir);
}

TEST(CsvPages, TheOneTableWhateverTheTableArgumentSays) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-pages");
  auto id = connect(
      t.app, csv_config(csv_file(dir, "people.csv", "name,age\nAda,36\nLinus,54\nGrace,85\n")));
  for (const char* table : {"people", "anything", ""}) {
    auto page = must_call(t.app, "get_table_data", page_args(id, "x", table, 0, 2, "name", "desc"));
    EXPECT_EQ(page["columns"], Json::parse(R"(["name","age"])"));
    // Descending by name gives Linus, Grace, Ada, and the page keeps the first two while the total
    // stays 3. Ages are returned as text.
    EXPECT_EQ(page["rows"], Json::parse(R"([["Linus","54"],["Grace","85"]])")) << table;
    EXPECT_EQ(page["row_count"], 3);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dovra
