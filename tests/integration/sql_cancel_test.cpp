#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using namespace testing::sql;
using testing::call;
using testing::call_async;
using Kind = ScratchDatabase::Kind;
using Clock = std::chrono::steady_clock;

bool eventually(const std::function<bool()>& f, std::chrono::milliseconds timeout = 10s) {
  auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return f();
}

Json execute_args(const std::string& id, const std::string& db, const std::string& sql,
                  const std::string& query_id) {
  return {{"connectionId", id}, {"database", db}, {"query", sql}, {"queryId", query_id}};
}

// Starts `sql`, waits until `running` says the server runs it, cancels it, and
// checks that the answer came at once and that the server stopped.
void cancel_and_check(TestApp& t, const std::string& id, const std::string& db,
                      const std::string& sql, const std::function<int()>& running) {
  const std::string query_id = new_uuid_v4();
  auto pending = call_async(t.app, "execute_query", execute_args(id, db, sql, query_id));
  ASSERT_TRUE(eventually([&] { return running() == 1; })) << "the statement never started";
  ASSERT_EQ(pending.wait_for(0ms), std::future_status::timeout);

  auto t0 = Clock::now();
  auto cancelled = call_async(t.app, "cancel_query", {{"queryId", query_id}});
  // The answer does not wait for the server; the bound is loose for a loaded
  // machine, and the time is printed.
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "no answer to the cancel";
  std::cout << "cancel answered after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()
            << " ms\n";
  auto a = pending.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Query cancelled");
  EXPECT_EQ(cancelled.get().text, "null");

  EXPECT_TRUE(eventually([&] { return running() == 0; })) << "the server still runs the statement";
  EXPECT_TRUE(eventually([&] { return t.app.state.running_queries.size() == 0; }));
  // Cancelling again finds nothing and answers null.
  EXPECT_EQ(call(t.app, "cancel_query", {{"queryId", query_id}}).text, "null");
}

TEST(CancelQuery, StopsALongPostgresSelectAtTheServer) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  auto watcher = connect(t.app, pg_config(db.name()));
  const std::string marker = unique_name("sleeper");
  cancel_and_check(t, id, db.name(), "SELECT pg_sleep(60) AS " + marker, [&] {
    return must_query(t.app, watcher, db.name(),
                      "SELECT count(*)::int4 FROM pg_stat_activity WHERE state = 'active' AND "
                      "pid <> pg_backend_pid() AND query LIKE '%" +
                          marker + "%'")["rows"][0][0]
        .get<int>();
  });
  // The connection is fine afterwards.
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT 1")["rows"], Json::parse("[[1]]"));
}

TEST(CancelQuery, StopsALongMySqlSelectAtTheServer) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(db.name()));
  auto watcher = connect(t.app, mysql_config(db.name()));
  const std::string marker = unique_name("sleeper");
  cancel_and_check(t, id, db.name(), "SELECT SLEEP(60) AS " + marker, [&] {
    return must_query(t.app, watcher, db.name(),
                      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                      "ID <> CONNECTION_ID() AND INFO LIKE '%" +
                          marker + "%'")["rows"][0][0]
        .get<int>();
  });
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT 1")["rows"], Json::parse("[[1]]"));
}

TEST(CancelQuery, InterruptsSqlite) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-sqlite");
  auto file = sqlite_file(dir, "c.db");
  auto id = connect(t.app, sqlite_config(file));
  auto pool =
      std::get<db::ConnectionPool::Sqlite>((*t.app.state.connections.get(id))->handle()).pool;
  // Runs until interrupted; while it runs, its connection is lent out.
  cancel_and_check(
      t, id, "",
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c",
      [&] { return pool->size() - pool->idle_count() == 1 ? 1 : 0; });
  std::filesystem::remove_all(dir);
}

// A script of many short statements: a cancel that lands between two of them
// must stop it there, not let it run on (and commit) after the answer.
TEST(CancelQuery, StopsASqliteScriptBetweenItsStatements) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-sqlite");
  auto file = sqlite_file(dir, "script.db", "CREATE TABLE t (i INTEGER)");
  auto id = connect(t.app, sqlite_config(file));
  constexpr std::int64_t kStatements = 200000;
  std::string script;
  for (std::int64_t i = 0; i < kStatements; ++i)
    script += "INSERT INTO t VALUES (" + std::to_string(i) + ");\n";
  // The reader may find the file locked by the script's writes: that is
  // "not yet", not a failure.
  auto rows = [&]() -> std::int64_t {
    auto a = query(t.app, id, "", "SELECT count(*) FROM t");
    return a.ok ? a.json()["rows"][0][0].get<std::int64_t>() : -1;
  };

  const std::string query_id = new_uuid_v4();
  auto pending = call_async(t.app, "execute_query", execute_args(id, "", script, query_id));
  // However the test ends, the script does not outlive it (the app waits for
  // its tasks when it closes).
  struct CancelOnExit {
    App& app;
    std::string id;
    ~CancelOnExit() { call(app, "cancel_query", {{"queryId", id}}); }
  } cancel_on_exit{t.app, query_id};
  ASSERT_TRUE(eventually([&] { return rows() > 100; })) << "the script never started";
  ASSERT_EQ(pending.wait_for(0ms), std::future_status::timeout) << "the script ended before";
  EXPECT_EQ(call(t.app, "cancel_query", {{"queryId", query_id}}).text, "null");
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get().text, "Query cancelled");

  ASSERT_TRUE(eventually([&] { return t.app.state.running_queries.size() == 0; }))
      << "the script runs on after the cancel";
  // The task has returned: nothing of the script can run any more.
  std::int64_t stopped_at = -1;
  ASSERT_TRUE(eventually([&] { return (stopped_at = rows()) >= 0; }));
  EXPECT_LT(stopped_at, kStatements / 2);
  std::filesystem::remove_all(dir);
}

// execute_query and cancel_query run on different threads: a cancel can
// arrive before its query registered, and must still stop it.
TEST(CancelQuery, ACancelThatArrivesFirstStopsItsQuery) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  const std::string marker = unique_name("early");
  const std::string query_id = new_uuid_v4();
  EXPECT_EQ(call(t.app, "cancel_query", {{"queryId", query_id}}).text, "null");
  EXPECT_EQ(t.app.state.running_queries.early_cancels(), 1u);
  const auto t0 = Clock::now();
  auto a = call(t.app, "execute_query",
                execute_args(id, db.name(), "SELECT pg_sleep(60) AS " + marker, query_id));
  std::cout << "a query cancelled before it registered answered after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()
            << " ms\n";
  EXPECT_EQ(a.text, "Query cancelled");
  EXPECT_EQ(t.app.state.running_queries.early_cancels(), 0u);
  // It never reached the server.
  EXPECT_EQ(must_query(t.app, id, db.name(),
                       "SELECT count(*)::int4 FROM pg_stat_activity WHERE query LIKE '%" + marker +
                           "%' AND pid <> pg_backend_pid()")["rows"],
            Json::parse("[[0]]"));

  // A cancel that comes after its query ended is not kept for a later run
  // under the same id.
  const std::string reused = new_uuid_v4();
  ASSERT_TRUE(call(t.app, "execute_query", execute_args(id, db.name(), "SELECT 1", reused)).ok);
  EXPECT_EQ(call(t.app, "cancel_query", {{"queryId", reused}}).text, "null");
  EXPECT_EQ(t.app.state.running_queries.early_cancels(), 0u);
  EXPECT_TRUE(call(t.app, "execute_query", execute_args(id, db.name(), "SELECT 2", reused)).ok);
}

TEST(CancelQuery, UnknownIdsAndConnections) {
  TestApp t;
  EXPECT_EQ(call(t.app, "cancel_query", {{"queryId", "never-used"}}).text, "null");
  // Kept for a while, in a bounded set.
  for (std::size_t i = 0; i < RunningQueries::kMaxEarlyCancels + 10; ++i)
    call(t.app, "cancel_query", {{"queryId", "never-" + std::to_string(i)}});
  EXPECT_EQ(t.app.state.running_queries.early_cancels(), RunningQueries::kMaxEarlyCancels);
  auto a = call(t.app, "execute_query", execute_args("nope", "db", "SELECT 1", new_uuid_v4()));
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Connection not found");
  EXPECT_EQ(t.app.state.running_queries.size(), 0u);
}

TEST(CancelQuery, AQueryOutlivesDisconnect) {
  TestApp t;
  auto pg = postgres();
  auto id = connect(t.app, pg_config(pg.database));
  auto pending = call_async(
      t.app, "execute_query",
      execute_args(id, pg.database, "SELECT 42 AS answer FROM pg_sleep(0.5)", new_uuid_v4()));
  ASSERT_TRUE(eventually([&] { return t.app.state.running_queries.size() == 1; }));
  EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", id}}).text, "null");
  auto a = pending.get();
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.json()["rows"], Json::parse("[[42]]"));
  EXPECT_GE(a.json()["execution_time_ms"].get<int>(), 500);
}

}  // namespace
}  // namespace dovra
