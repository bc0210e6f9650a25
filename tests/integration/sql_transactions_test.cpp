#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "db/transaction_end.hpp"
#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using namespace testing::sql;
using testing::call;
using testing::call_async;
using Kind = ScratchDatabase::Kind;

bool eventually(const std::function<bool()>& f) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

// Statements of other sessions in the server's activity view that are
// active and whose text holds `marker`; with `waiting_on_lock`, only those
// waiting for a lock.
int pg_active(App& app, const std::string& watcher, const std::string& db,
              const std::string& marker, bool waiting_on_lock = false) {
  std::string sql =
      "SELECT count(*)::int4 FROM pg_stat_activity WHERE state = 'active' AND "
      "pid <> pg_backend_pid() AND query LIKE '%" + marker + "%'";
  if (waiting_on_lock) sql += " AND wait_event_type = 'Lock'";
  return must_query(app, watcher, db, sql)["rows"][0][0].get<int>();
}

// The same for MySQL, waiting on a lock or not.
int mysql_running(App& app, const std::string& id, const std::string& db,
                  const std::string& marker) {
  return must_query(app, id, db,
                    "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                    "ID <> CONNECTION_ID() AND INFO LIKE '%" + marker + "%'")["rows"][0][0]
      .get<int>();
}

// A connection of `db_type` (to a scratch database of its own on a server,
// to the file at `sqlite_path` for SQLite) whose database holds an empty
// table `items`.
std::string connect_with_items(App& app, const std::string& db_type,
                               const std::string& sqlite_path,
                               std::optional<ScratchDatabase>& db) {
  Json config = sqlite_config(sqlite_path);
  if (db_type == "postgresql") config = pg_config(db.emplace(Kind::Postgres).name());
  if (db_type == "mysql") config = mysql_config(db.emplace(Kind::MySql).name());
  auto id = connect(app, config);
  must_query(app, id, db ? db->name() : "", "CREATE TABLE items (id INT PRIMARY KEY)");
  return id;
}

TEST(Transactions, TwoOnOneConnectionAreIndependent) {
  for (Kind kind : {Kind::Postgres, Kind::MySql}) {
    TestApp t;
    ScratchDatabase db(kind);
    auto config = kind == Kind::Postgres ? pg_config(db.name()) : mysql_config(db.name());
    auto id = connect(t.app, config);
    must_query(t.app, id, db.name(), "CREATE TABLE items (id INT PRIMARY KEY)");
    auto a = begin(t.app, id, db.name());
    auto b = begin(t.app, id, db.name());
    EXPECT_NE(a, b);
    EXPECT_NE(a, id);
    auto inserted = in_tx(t.app, a, "INSERT INTO items VALUES (1)");
    ASSERT_TRUE(inserted.ok) << inserted.text;
    EXPECT_EQ(inserted.json()["rows"], Json::parse("[[1]]"));
    // Not visible outside a's transaction before it commits.
    EXPECT_EQ(in_tx(t.app, b, "SELECT count(*) AS n FROM items").json()["rows"][0][0], 0);
    EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT count(*) FROM items")["rows"][0][0], 0);
    auto done = commit(t.app, a);
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(done.json()["columns"], Json::array());
    EXPECT_EQ(done.json()["row_count"], 0);
    EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT count(*) FROM items")["rows"][0][0], 1);
    // Ended: every later use of the id finds nothing.
    EXPECT_EQ(commit(t.app, a).text, "Transaction not found");
    EXPECT_EQ(rollback(t.app, a).text, "Transaction not found");
    EXPECT_EQ(in_tx(t.app, a, "SELECT 1").text, "Transaction not found");
    ASSERT_TRUE(rollback(t.app, b).ok);
    EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
  }
}

TEST(Transactions, BeginOnAnotherDatabaseRunsThere) {
  TestApp t;
  ScratchDatabase home(Kind::Postgres);
  ScratchDatabase other(Kind::Postgres);
  auto id = connect(t.app, pg_config(home.name()));
  auto tx = begin(t.app, id, other.name());
  EXPECT_EQ(in_tx(t.app, tx, "SELECT current_database()").json()["rows"][0][0], other.name());
  ASSERT_TRUE(rollback(t.app, tx).ok);

  ScratchDatabase my_home(Kind::MySql);
  ScratchDatabase my_other(Kind::MySql);
  auto my = connect(t.app, mysql_config(my_home.name()));
  auto mtx = begin(t.app, my, my_other.name());
  EXPECT_EQ(in_tx(t.app, mtx, "SELECT DATABASE()").json()["rows"][0][0], my_other.name());
  ASSERT_TRUE(rollback(t.app, mtx).ok);

  auto failed =
      call(t.app, "begin_transaction", {{"connectionId", id}, {"database", "dovra_nowhere"}});
  EXPECT_EQ(failed.text.rfind("PostgreSQL connection failed: ", 0), 0u) << failed.text;
  EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
}

// A statement of the transaction fails, then the page commits. PostgreSQL
// has aborted the whole transaction and answers COMMIT with a rollback: that
// is an error, and the transaction is over. MySQL and SQLite undo only the
// failed statement and keep the transaction, so COMMIT saves the rest.
TEST(Transactions, CommitAfterAFailedStatement) {
  auto dir = testing::make_temp_dir("dovra-tx");
  const std::string sqlite_path = sqlite_file(dir, "failed.db");
  struct Case {
    std::string db_type;
    bool saved;
  };
  for (const Case& c : {Case{"postgresql", false}, Case{"mysql", true}, Case{"sqlite", true}}) {
    SCOPED_TRACE(c.db_type);
    TestApp t;
    std::optional<ScratchDatabase> db;
    auto id = connect_with_items(t.app, c.db_type, sqlite_path, db);
    const std::string name = db ? db->name() : "";
    auto tx = begin(t.app, id, name);
    ASSERT_TRUE(in_tx(t.app, tx, "INSERT INTO items VALUES (1)").ok);
    EXPECT_FALSE(in_tx(t.app, tx, "INSERT INTO items VALUES (1)").ok);
    auto committed = commit(t.app, tx);
    if (c.saved) {
      EXPECT_TRUE(committed.ok) << committed.text;
    } else {
      EXPECT_FALSE(committed.ok);
      EXPECT_EQ(committed.text,
                "Transaction rolled back: a statement in it failed, so COMMIT ended it without "
                "saving");
    }
    EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
    EXPECT_EQ(commit(t.app, tx).text, "Transaction not found");
    EXPECT_EQ(rollback(t.app, tx).text, "Transaction not found");
    EXPECT_EQ(must_query(t.app, id, name, "SELECT count(*) FROM items")["rows"][0][0],
              c.saved ? 1 : 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(Transactions, OutliveDisconnectAndFailedStatementsKeepThemOpen) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  must_query(t.app, id, db.name(), "CREATE TABLE items (id INT)");
  auto tx = begin(t.app, id, db.name());
  EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", id}}).text, "null");
  ASSERT_TRUE(in_tx(t.app, tx, "INSERT INTO items VALUES (7)").ok);
  EXPECT_EQ(in_tx(t.app, tx, "SELECT * FROM nope").text, "relation \"nope\" does not exist");
  // PostgreSQL refuses the rest of an aborted transaction; the entry stays.
  EXPECT_EQ(in_tx(t.app, tx, "SELECT 1").text,
            "current transaction is aborted, commands ignored until end of transaction block");
  ASSERT_TRUE(rollback(t.app, tx).ok);
  auto tx2 = begin(t.app, connect(t.app, pg_config(db.name())), db.name());
  ASSERT_TRUE(in_tx(t.app, tx2, "INSERT INTO items VALUES (8)").ok);
  ASSERT_TRUE(commit(t.app, tx2).ok);
  auto check = connect(t.app, pg_config(db.name()));
  EXPECT_EQ(must_query(t.app, check, db.name(), "SELECT id FROM items")["rows"],
            Json::parse("[[8]]"));
}

TEST(Transactions, OneTransactionNeverWaitsForAnother) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  auto slow = begin(t.app, id, db.name());
  auto quick = begin(t.app, id, db.name());
  auto watcher = connect(t.app, pg_config(db.name()));
  const std::string marker = unique_name("slow");
  auto sleeping = call_async(t.app, "execute_in_transaction",
                             {{"transactionId", slow}, {"query", "SELECT pg_sleep(60) AS " + marker}});
  ASSERT_TRUE(eventually([&] { return pg_active(t.app, watcher, db.name(), marker) == 1; }));
  ASSERT_TRUE(in_tx(t.app, quick, "SELECT 1").ok);
  ASSERT_TRUE(commit(t.app, quick).ok);
  EXPECT_EQ(sleeping.wait_for(0ms), std::future_status::timeout);
  // The rollback stops the sleeping statement rather than wait a minute.
  ASSERT_TRUE(rollback(t.app, slow).ok);
  EXPECT_EQ(sleeping.get().text, "Query cancelled");
}

// A statement stuck on a lock held elsewhere would keep its transaction, and
// a rollback behind it, waiting for as long as the lock is held: the
// rollback stops it first.
TEST(Transactions, RollbackStopsAStatementWaitingOnALock) {
  for (Kind kind : {Kind::Postgres, Kind::MySql}) {
    TestApp t;
    ScratchDatabase db(kind);
    const bool pg = kind == Kind::Postgres;
    auto id = connect(t.app, pg ? pg_config(db.name()) : mysql_config(db.name()));
    must_query(t.app, id, db.name(), pg ? "CREATE TABLE locked (id int PRIMARY KEY, v int)"
                                        : "CREATE TABLE locked (id INT PRIMARY KEY, v INT) "
                                          "ENGINE=InnoDB");
    must_query(t.app, id, db.name(), "INSERT INTO locked VALUES (1, 0)");
    auto holder = begin(t.app, id, db.name());
    ASSERT_TRUE(in_tx(t.app, holder, "UPDATE locked SET v = 1 WHERE id = 1").ok);

    auto waiter = begin(t.app, id, db.name());
    const std::string marker = unique_name("waiter");
    auto stuck = call_async(
        t.app, "execute_in_transaction",
        {{"transactionId", waiter},
         {"query", "UPDATE locked SET v = 2 WHERE id = 1 /* " + marker + " */"}});
    ASSERT_TRUE(eventually([&] {
      if (pg) return pg_active(t.app, id, db.name(), marker, true) == 1;
      return mysql_running(t.app, id, db.name(), marker) == 1;
    })) << "the statement never waited on the lock";
    ASSERT_EQ(stuck.wait_for(0ms), std::future_status::timeout);

    const auto t0 = std::chrono::steady_clock::now();
    auto rolled = call(t.app, "rollback_transaction", {{"transactionId", waiter}}, 20s);
    std::cout << (pg ? "PostgreSQL" : "MySQL") << ": rollback behind a lock wait answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - t0)
                     .count()
              << " ms\n";
    EXPECT_TRUE(rolled.ok) << rolled.text;
    EXPECT_EQ(stuck.get().text, "Query cancelled");
    EXPECT_EQ(in_tx(t.app, waiter, "SELECT 1").text, "Transaction not found");
    // The lock holder is untouched and commits.
    ASSERT_TRUE(commit(t.app, holder).ok);
    EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT v FROM locked")["rows"],
              Json::parse("[[1]]"));
  }
}

// A USE inside a MySQL transaction moves the transaction's connection for the
// rest of it (the page follows it there); a statement it runs there can still
// be stopped when the database it began on is gone.
TEST(Transactions, AMySqlUseMovesTheTransactionWhereItCanStillBeStopped) {
  TestApp t;
  ScratchDatabase home(Kind::MySql);
  ScratchDatabase other(Kind::MySql);
  auto id = connect(t.app, mysql_config(other.name()));
  must_query(t.app, id, other.name(), "CREATE TABLE locked (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  must_query(t.app, id, other.name(), "INSERT INTO locked VALUES (1, 0)");
  auto holder = begin(t.app, id, other.name());
  ASSERT_TRUE(in_tx(t.app, holder, "UPDATE locked SET v = 1 WHERE id = 1").ok);

  auto tx = begin(t.app, id, home.name());
  ASSERT_TRUE(in_tx(t.app, tx, "USE " + other.name()).ok);
  EXPECT_EQ(in_tx(t.app, tx, "SELECT DATABASE()").json()["rows"][0][0], other.name());
  EXPECT_EQ(in_tx(t.app, tx, "SELECT COUNT(*) FROM locked").json()["rows"], Json::parse("[[1]]"));
  must_query(t.app, id, other.name(), "DROP DATABASE " + home.name());
  // Longer than the rollback is waited for: only a stop can end it in time.
  // Bounded all the same, so a statement that cannot be stopped ends by itself.
  ASSERT_TRUE(in_tx(t.app, tx, "SET SESSION innodb_lock_wait_timeout = 30").ok);

  const std::string marker = unique_name("moved");
  auto stuck = call_async(t.app, "execute_in_transaction",
                          {{"transactionId", tx},
                           {"query", "UPDATE locked SET v = 2 WHERE id = 1 /* " + marker + " */"}});
  ASSERT_TRUE(eventually([&] { return mysql_running(t.app, id, other.name(), marker) == 1; }))
      << "the statement never waited on the lock";
  auto rolled = call(t.app, "rollback_transaction", {{"transactionId", tx}}, 20s);
  EXPECT_TRUE(rolled.ok) << rolled.text;
  EXPECT_EQ(stuck.get().text, "Query cancelled");
  ASSERT_TRUE(commit(t.app, holder).ok);
}

// InnoDB rolls a deadlocked transaction back whole: the tab's transaction
// ends with it, and the answer says so in words the page leaves transaction
// mode on. Nothing the victim ran afterwards may commit by itself.
TEST(Transactions, AMySqlDeadlockEndsTheVictimsTransaction) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(db.name()));
  must_query(t.app, id, db.name(), "CREATE TABLE crossed (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  must_query(t.app, id, db.name(), "INSERT INTO crossed VALUES (1, 0), (2, 0), (3, 0)");
  auto a = begin(t.app, id, db.name());
  auto b = begin(t.app, id, db.name());
  ASSERT_TRUE(in_tx(t.app, a, "UPDATE crossed SET v = 1 WHERE id = 1").ok);
  ASSERT_TRUE(in_tx(t.app, b, "UPDATE crossed SET v = 2 WHERE id = 2").ok);
  const std::string marker = unique_name("crossing");
  auto b_waits = call_async(
      t.app, "execute_in_transaction",
      {{"transactionId", b}, {"query", "UPDATE crossed SET v = 2 WHERE id = 1 /* " + marker + " */"}});
  ASSERT_TRUE(eventually([&] { return mysql_running(t.app, id, db.name(), marker) == 1; }))
      << "the statement never waited on the lock";
  auto a_crosses = in_tx(t.app, a, "UPDATE crossed SET v = 1 WHERE id = 2");
  auto b_answer = b_waits.get();
  // The server picks the victim; the other goes on.
  ASSERT_NE(a_crosses.ok, b_answer.ok) << a_crosses.text << " / " << b_answer.text;
  const auto& victim = a_crosses.ok ? b : a;
  const auto& survivor = a_crosses.ok ? a : b;
  const auto& failure = a_crosses.ok ? b_answer.text : a_crosses.text;
  EXPECT_EQ(failure,
            "Transaction rolled back: Deadlock found when trying to get lock; try restarting "
            "transaction");
  EXPECT_EQ(in_tx(t.app, victim, "UPDATE crossed SET v = 9 WHERE id = 3").text,
            "Transaction not found");
  EXPECT_EQ(commit(t.app, victim).text, "Transaction not found");
  ASSERT_TRUE(commit(t.app, survivor).ok);
  const bool a_won = survivor == a;
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT v FROM crossed ORDER BY id")["rows"],
            Json::parse(a_won ? "[[1],[1],[0]]" : "[[2],[2],[0]]"));
}

// A lock wait timeout undoes only the statement (innodb_rollback_on_timeout
// is off, as by default): the transaction and its earlier change stay, and
// the answer is the server's own.
TEST(Transactions, AMySqlLockWaitTimeoutKeepsTheTransaction) {
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(db.name()));
  ASSERT_EQ(must_query(t.app, id, db.name(), "SELECT @@innodb_rollback_on_timeout")["rows"],
            Json::parse("[[0]]"));
  must_query(t.app, id, db.name(), "CREATE TABLE waited (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
  must_query(t.app, id, db.name(), "INSERT INTO waited VALUES (1, 0), (2, 0)");
  auto holder = begin(t.app, id, db.name());
  auto waiter = begin(t.app, id, db.name());
  ASSERT_TRUE(in_tx(t.app, holder, "UPDATE waited SET v = 1 WHERE id = 1").ok);
  ASSERT_TRUE(in_tx(t.app, waiter, "UPDATE waited SET v = 2 WHERE id = 2").ok);
  ASSERT_TRUE(in_tx(t.app, waiter, "SET SESSION innodb_lock_wait_timeout = 1").ok);
  EXPECT_EQ(in_tx(t.app, waiter, "UPDATE waited SET v = 2 WHERE id = 1").text,
            "Lock wait timeout exceeded; try restarting transaction");
  ASSERT_TRUE(rollback(t.app, holder).ok);
  ASSERT_TRUE(commit(t.app, waiter).ok);
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT v FROM waited ORDER BY id")["rows"],
            Json::parse("[[0],[2]]"));
}

constexpr const char* kLost =
    "Transaction rolled back: the connection to the server was lost; the transaction was rolled "
    "back by the server";

// The server ended the transaction's session (an administrator, a timeout,
// a restart): whatever the page sends next ends the transaction here too,
// with the same words, and a new one begins on the same connection.
TEST(Transactions, ATransactionWhoseSessionEndedCanAlwaysBeEnded) {
  struct Case {
    Kind kind;
    std::string ending;  // "rollback", "commit" or a statement
  };
  for (const Case& c : {Case{Kind::Postgres, "rollback"}, Case{Kind::Postgres, "commit"},
                        Case{Kind::Postgres, "SELECT 1"}, Case{Kind::MySql, "rollback"},
                        Case{Kind::MySql, "commit"}, Case{Kind::MySql, "SELECT 1"}}) {
    const bool pg = c.kind == Kind::Postgres;
    SCOPED_TRACE(std::string(pg ? "postgresql " : "mysql ") + c.ending);
    TestApp t;
    ScratchDatabase db(c.kind);
    auto id = connect(t.app, pg ? pg_config(db.name()) : mysql_config(db.name()));
    must_query(t.app, id, db.name(), "CREATE TABLE items (id INT PRIMARY KEY)");
    auto tx = begin(t.app, id, db.name());
    ASSERT_TRUE(in_tx(t.app, tx, "INSERT INTO items VALUES (1)").ok);
    const Json session =
        in_tx(t.app, tx, pg ? "SELECT pg_backend_pid()" : "SELECT CONNECTION_ID()")
            .json()["rows"][0][0];
    // Waited for until the session is gone: one ended while COMMIT is on its
    // way could have stored it.
    db.admin(pg ? "SELECT pg_terminate_backend(" + session.dump() + ", 20000)"
                : "KILL " + session.dump());
    auto ended = c.ending == "rollback" ? rollback(t.app, tx)
                 : c.ending == "commit" ? commit(t.app, tx)
                                        : in_tx(t.app, tx, c.ending);
    EXPECT_FALSE(ended.ok);
    EXPECT_EQ(ended.text, kLost);
    EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
    EXPECT_EQ(rollback(t.app, tx).text, "Transaction not found");
    auto again = begin(t.app, id, db.name());
    ASSERT_TRUE(in_tx(t.app, again, "INSERT INTO items VALUES (2)").ok);
    ASSERT_TRUE(commit(t.app, again).ok);
    EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT id FROM items")["rows"],
              Json::parse("[[2]]"));
  }
}

// A statement after which the server holds no transaction (a COMMIT or
// ROLLBACK typed in the tab, DDL that MySQL commits implicitly) ends the
// transaction here at once: its answer says so, and whether the work was
// committed or rolled back, and nothing is left for a Rollback that could no
// longer undo what was committed.
TEST(Transactions, AStatementThatEndsTheTransactionEndsItHere) {
  auto dir = testing::make_temp_dir("dovra-tx");
  struct Case {
    std::string db_type;
    std::string ending;
    bool ends;
    int rows_kept;  // of the one row inserted before
  };
  for (const Case& c : {Case{"postgresql", "COMMIT", true, 1}, Case{"postgresql", "ROLLBACK", true, 0},
                        Case{"postgresql", "SAVEPOINT s", false, 0},
                        Case{"mysql", "CREATE TABLE other (id INT)", true, 1},
                        Case{"mysql", "COMMIT", true, 1}, Case{"mysql", "SAVEPOINT s", false, 0},
                        Case{"sqlite", "COMMIT", true, 1}, Case{"sqlite", "SELECT 1", false, 0}}) {
    SCOPED_TRACE(c.db_type + " " + c.ending);
    TestApp t;
    std::optional<ScratchDatabase> db;
    auto id =
        connect_with_items(t.app, c.db_type, sqlite_file(dir, unique_name("ends") + ".db"), db);
    const std::string name = db ? db->name() : "";
    auto tx = begin(t.app, id, name);
    ASSERT_TRUE(in_tx(t.app, tx, "INSERT INTO items VALUES (1)").ok);
    auto ending = in_tx(t.app, tx, c.ending);
    ASSERT_TRUE(ending.ok) << ending.text;
    if (c.ends) {
      const auto work = c.rows_kept == 1 ? db::EndedWork::Committed : db::EndedWork::RolledBack;
      EXPECT_EQ(ending.json().value("transaction_ended", ""), db::ended_notice({.work = work}));
      EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
      EXPECT_EQ(rollback(t.app, tx).text, "Transaction not found");
    } else {
      EXPECT_FALSE(ending.json().contains("transaction_ended")) << ending.text;
      ASSERT_TRUE(rollback(t.app, tx).ok);
    }
    EXPECT_EQ(must_query(t.app, id, name, "SELECT count(*) FROM items")["rows"][0][0],
              c.rows_kept);
  }
  std::filesystem::remove_all(dir);
}

TEST(Transactions, SqliteAndTheDemo) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-tx");
  auto file = sqlite_file(dir, "tx.db", "CREATE TABLE items (id INTEGER)");
  auto id = connect(t.app, sqlite_config(file));
  // `database` has no effect on SQLite.
  auto tx = begin(t.app, id, "anything");
  EXPECT_EQ(in_tx(t.app, tx, "INSERT INTO items VALUES (1)").json()["rows"], Json::parse("[[1]]"));
  ASSERT_TRUE(rollback(t.app, tx).ok);
  EXPECT_EQ(must_query(t.app, id, "", "SELECT count(*) FROM items")["rows"], Json::parse("[[0]]"));

  // A transaction on the demo runs on the demo database itself.
  auto demo_id = call(t.app, "connect_demo").json()[0].get<std::string>();
  auto dtx = begin(t.app, demo_id, "main");
  EXPECT_EQ(in_tx(t.app, dtx, "DELETE FROM orders WHERE status = 'cancelled'").json()["rows"],
            Json::parse("[[1]]"));
  ASSERT_TRUE(commit(t.app, dtx).ok);
  EXPECT_EQ(must_query(t.app, demo_id, "main", "SELECT count(*) FROM orders")["rows"],
            Json::parse("[[19]]"));
  std::filesystem::remove_all(dir);
}

TEST(Transactions, RefusalsAndUnknownIds) {
  TestApp t;
  EXPECT_EQ(call(t.app, "begin_transaction", {{"connectionId", "nope"}, {"database", ""}}).text,
            "Connection not found");
  for (const char* command : {"commit_transaction", "rollback_transaction"})
    EXPECT_EQ(call(t.app, command, {{"transactionId", "nope"}}).text, "Transaction not found");
  EXPECT_EQ(in_tx(t.app, "nope", "SELECT 1").text, "Transaction not found");
  auto csv = connect(t.app, csv_config(std::string(DOVRA_FIXTURES_DIR) + "/csv/people.csv"));
  EXPECT_EQ(call(t.app, "begin_transaction", {{"connectionId", csv}, {"database", ""}}).text,
            "CSV data sources do not support transactions");
  EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
}

}  // namespace
}  // namespace dovra
