#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "commands/page_state.hpp"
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

// A TCP relay on 127.0.0.1 to another port that can be frozen: it then
// stops reading, writing and accepting, while the kernel still completes
// connections and takes their bytes, as for a server whose processes are
// stopped. Only this relay freezes, never the shared server behind it.
class FreezableRelay {
 public:
  explicit FreezableRelay(std::uint16_t target) : target_(target) {
    listener_ = testing::listen_local(port_, 64);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { loop(); });
  }
  ~FreezableRelay() {
    stop_ = true;
    wake();
    thread_.join();
    for (auto [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  std::uint16_t port() const { return port_; }
  void freeze() {
    frozen_ = true;
    wake();
  }

 private:
  void wake() { [[maybe_unused]] auto n = ::write(wake_[1], "x", 1); }

  void loop() {
    char buf[65536];
    while (!stop_) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
      if (!frozen_) {
        fds.push_back({listener_, POLLIN, 0});
        for (auto [a, b] : pairs_) {
          fds.push_back({a, POLLIN, 0});
          fds.push_back({b, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
      if (frozen_ || stop_) continue;
      const std::size_t polled = pairs_.size();
      if (fds[1].revents & POLLIN) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = client >= 0 ? testing::connect_local(target_) : -1;
        if (server >= 0) {
          pairs_.emplace_back(client, server);
        } else if (client >= 0) {
          ::close(client);
        }
      }
      std::vector<std::pair<int, int>> kept(pairs_.begin() + polled, pairs_.end());
      for (std::size_t i = 0; i < polled; ++i) {
        bool open = true;
        for (int side = 0; side < 2 && open; ++side) {
          const pollfd& p = fds[2 + 2 * i + side];
          if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
          const int to = side == 0 ? pairs_[i].second : pairs_[i].first;
          const ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
          open = n > 0 && testing::send_all(to, buf, static_cast<std::size_t>(n));
        }
        if (open) {
          kept.push_back(pairs_[i]);
        } else {
          ::close(pairs_[i].first);
          ::close(pairs_[i].second);
        }
      }
      pairs_ = std::move(kept);
    }
  }

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> frozen_{false};
  std::atomic<bool> stop_{false};
  std::vector<std::pair<int, int>> pairs_;  // client, server
  std::thread thread_;
};

// A server that stops answering while its kernel still accepts: each query
// is answered "Query cancelled" at once, and each cancel within its bound
// with a text that says the server was not reached, so no thread stays
// waiting for the server.
TEST(CancelQuery, AFrozenServerDoesNotHoldTheCancel) {
  for (Kind kind : {Kind::Postgres, Kind::MySql}) {
    const bool pg = kind == Kind::Postgres;
    SCOPED_TRACE(pg ? "PostgreSQL" : "MySQL");
    TestApp t;
    ScratchDatabase db(kind);
    Server through = pg ? postgres() : mysql();
    FreezableRelay relay(static_cast<std::uint16_t>(through.port));
    through.port = relay.port();
    auto id = connect(t.app, config_json(pg ? "postgresql" : "mysql", through, db.name()));
    auto watcher = connect(t.app, pg ? pg_config(db.name()) : mysql_config(db.name()));
    const std::string marker = unique_name("frozen");
    auto sleepers = [&] {
      return must_query(t.app, watcher, db.name(),
                        pg ? "SELECT count(*)::int4 FROM pg_stat_activity WHERE state = 'active' "
                             "AND pid <> pg_backend_pid() AND query LIKE '%" + marker + "%'"
                           : "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                             "ID <> CONNECTION_ID() AND INFO LIKE '%" + marker + "%'")["rows"][0][0]
          .get<int>();
    };
    constexpr int kQueries = 3;
    std::vector<std::string> ids;
    std::vector<std::future<testing::Answer>> queries;
    for (int i = 0; i < kQueries; ++i) {
      ids.push_back(new_uuid_v4());
      queries.push_back(call_async(
          t.app, "execute_query",
          execute_args(id, db.name(), (pg ? "SELECT pg_sleep(60) AS " : "SELECT SLEEP(60) AS ") + marker,
                       ids.back())));
    }
    ASSERT_TRUE(eventually([&] { return sleepers() == kQueries; })) << "the queries never started";
    relay.freeze();

    const auto t0 = Clock::now();
    std::vector<std::future<testing::Answer>> cancels;
    for (const auto& q : ids) cancels.push_back(call_async(t.app, "cancel_query", {{"queryId", q}}));
    for (auto& q : queries) {
      ASSERT_EQ(q.wait_for(10s), std::future_status::ready) << "no answer to the cancel";
      EXPECT_EQ(q.get().text, "Query cancelled");
    }
    for (auto& c : cancels) {
      // The bound is a few seconds; the wait is loose for a loaded machine.
      ASSERT_EQ(c.wait_for(30s), std::future_status::ready) << "cancel_query never answered";
      auto a = c.get();
      EXPECT_FALSE(a.ok);
      EXPECT_TRUE(a.text.starts_with(pg ? "The cancel request could not be delivered (no answer "
                                          "within 5 s)"
                                        : "The cancel request could not be delivered ("))
          << a.text;
      EXPECT_TRUE(a.text.ends_with("); the statement may still be running on the server"))
          << a.text;
    }
    std::cout << (pg ? "PostgreSQL: " : "MySQL: ") << kQueries
              << " cancels of a frozen server answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()
              << " ms\n";
    // The statements still run behind the frozen relay: stopped from outside,
    // their queries end and the test can close.
    if (pg) {
      must_query(t.app, watcher, db.name(),
                 "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE pid <> "
                 "pg_backend_pid() AND query LIKE '%" + marker + "%'");
    } else {
      auto victims = must_query(t.app, watcher, db.name(),
                                "SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> "
                                "CONNECTION_ID() AND INFO LIKE '%" + marker + "%'");
      for (const auto& row : victims["rows"])
        query(t.app, watcher, db.name(), "KILL QUERY " + row[0].dump());
    }
    EXPECT_TRUE(eventually([&] { return sleepers() == 0; }));
  }
}

// A page that goes while its queries wait on a server that stopped
// answering: the window's thread takes the leftovers without a round trip to
// the server, and the queries are cancelled all at once, so closing them
// waits about one cancel's bound (5 s), not one per query.
TEST(CancelQuery, AGonePagesQueriesOnAFrozenServerAreCancelledTogether) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  Server through = postgres();
  FreezableRelay relay(static_cast<std::uint16_t>(through.port));
  through.port = relay.port();
  auto id = connect(t.app, config_json("postgresql", through, db.name()));
  const std::string marker = unique_name("gone");
  auto sleepers = [&](const std::string& watcher) {
    return must_query(t.app, watcher, db.name(),
                      "SELECT count(*)::int4 FROM pg_stat_activity WHERE state = 'active' AND pid <> "
                      "pg_backend_pid() AND query LIKE '%" + marker + "%'")["rows"][0][0]
        .get<int>();
  };
  constexpr int kQueries = 3;
  std::vector<std::future<testing::Answer>> queries;
  for (int i = 0; i < kQueries; ++i) {
    queries.push_back(call_async(t.app, "execute_query",
                                 execute_args(id, db.name(), "SELECT pg_sleep(60) AS " + marker, new_uuid_v4())));
  }
  {
    auto watcher = connect(t.app, pg_config(db.name()));
    ASSERT_TRUE(eventually([&] { return sleepers(watcher) == kQueries; })) << "the queries never started";
  }
  relay.freeze();

  const auto t0 = Clock::now();
  auto page = commands::take_page_state(t.app);
  const auto taken = Clock::now() - t0;
  commands::close_page_state(*page);
  const auto closed = Clock::now() - t0;
  std::cout << kQueries << " queries of a gone page on a frozen server: taken in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(taken).count() << " ms, closed in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(closed).count() << " ms\n";
  EXPECT_LT(taken, 1s) << "the window's thread waited on the server";
  EXPECT_LT(closed, 10s) << "the cancels waited one after the other";
  for (auto& q : queries) {
    ASSERT_EQ(q.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(q.get().text, "Query cancelled");
  }
  // The statements still run behind the frozen relay: stopped from outside.
  auto watcher = connect(t.app, pg_config(db.name()));
  must_query(t.app, watcher, db.name(),
             "SELECT pg_cancel_backend(pid) FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND "
             "query LIKE '%" + marker + "%'");
  EXPECT_TRUE(eventually([&] { return sleepers(watcher) == 0; }));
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

// A page that sends the same id again while its first query runs: a cancel
// under the id stops both, and so does the page's end.
TEST(CancelQuery, AReusedIdLeavesNoEarlierQueryBeyondReach) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  const std::string marker = unique_name("reused");
  auto sleepers = [&] {
    return must_query(t.app, id, db.name(),
                      "SELECT count(*)::int4 FROM pg_stat_activity WHERE state = 'active' AND "
                      "query LIKE '%" + marker + "%' AND pid <> pg_backend_pid()")["rows"][0][0]
        .get<int>();
  };
  const std::string sql = "SELECT pg_sleep(60) AS " + marker;
  for (bool page_ends : {false, true}) {
    SCOPED_TRACE(page_ends ? "the page ends" : "a cancel");
    const std::string query_id = new_uuid_v4();
    auto first = call_async(t.app, "execute_query", execute_args(id, db.name(), sql, query_id));
    ASSERT_TRUE(eventually([&] { return sleepers() == 1; }));
    auto second = call_async(t.app, "execute_query", execute_args(id, db.name(), sql, query_id));
    ASSERT_TRUE(eventually([&] { return sleepers() == 2; }));
    if (page_ends) {
      commands::forget_page_state(t.app);
      id = connect(t.app, pg_config(db.name()));
    } else {
      EXPECT_EQ(call(t.app, "cancel_query", {{"queryId", query_id}}).text, "null");
    }
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready) << "the earlier query runs on";
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get().text, "Query cancelled");
    EXPECT_EQ(second.get().text, "Query cancelled");
    EXPECT_TRUE(eventually([&] { return sleepers() == 0; })) << "the server still runs one";
    EXPECT_TRUE(eventually([&] { return t.app.state.running_queries.size() == 0; }));
  }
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
