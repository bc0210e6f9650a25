// What a transaction tab is told when the server ends its transaction on a
// failure, or when nobody can know how a COMMIT ended.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback.hpp"
#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using Kind = ScratchDatabase::Kind;

// A failure after which the server holds no transaction: the failure's
// answer says it was rolled back and why, the transaction is gone here too
// (a later statement, Commit or Rollback finds nothing, so none of them can
// run outside it or answer success), and nothing of it was stored.
TEST(TransactionOutcome, AFailureThatEndsTheTransactionSaysSoAndEndsItHere) {
  auto dir = testing::make_temp_dir("dovra-outcome");
  struct Case {
    std::string name;
    std::string db_type;
    std::string setup;      // after CREATE TABLE items
    std::string inserted;   // succeeds in the transaction
    std::string failing;    // "commit" for the Commit button, else a statement
    std::string reason;     // the server's text
  };
  const std::vector<Case> cases = {
      {"deferred unique, Commit", "postgresql",
       "ALTER TABLE items ADD CONSTRAINT items_u UNIQUE (v) DEFERRABLE INITIALLY DEFERRED",
       "INSERT INTO items VALUES (1, 1), (2, 1)", "commit",
       "duplicate key value violates unique constraint \"items_u\""},
      {"deferred unique, COMMIT typed", "postgresql",
       "ALTER TABLE items ADD CONSTRAINT items_u UNIQUE (v) DEFERRABLE INITIALLY DEFERRED",
       "INSERT INTO items VALUES (1, 1), (2, 1)", "COMMIT",
       "duplicate key value violates unique constraint \"items_u\""},
      {"INSERT OR ROLLBACK", "sqlite", "", "INSERT INTO items VALUES (1, 1)",
       "INSERT OR ROLLBACK INTO items VALUES (1, 2)", "UNIQUE constraint failed: items.id"},
      {"RAISE(ROLLBACK)", "sqlite",
       "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.v = 99 "
       "BEGIN SELECT RAISE(ROLLBACK, 'ninety-nine is refused'); END",
       "INSERT INTO items VALUES (1, 1)", "INSERT INTO items VALUES (2, 99)",
       "ninety-nine is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp t;
    std::optional<ScratchDatabase> db;
    Json config = sqlite_config(sqlite_file(dir, unique_name("outcome") + ".db"));
    if (c.db_type == "postgresql") config = pg_config(db.emplace(Kind::Postgres).name());
    const std::string name = db ? db->name() : "";
    auto id = connect(t.app, config);
    must_query(t.app, id, name, "CREATE TABLE items (id INT PRIMARY KEY, v INT)");
    if (!c.setup.empty()) must_query(t.app, id, name, c.setup);
    auto tx = begin(t.app, id, name);
    auto inserted = in_tx(t.app, tx, c.inserted);
    ASSERT_TRUE(inserted.ok) << inserted.text;
    auto failed = c.failing == "commit" ? commit(t.app, tx) : in_tx(t.app, tx, c.failing);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "Transaction rolled back: " + c.reason);
    EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
    EXPECT_EQ(in_tx(t.app, tx, "INSERT INTO items VALUES (3, 3)").text, "Transaction not found");
    EXPECT_EQ(commit(t.app, tx).text, "Transaction not found");
    EXPECT_EQ(rollback(t.app, tx).text, "Transaction not found");
    EXPECT_EQ(must_query(t.app, id, name, "SELECT count(*) FROM items")["rows"][0][0], 0);
  }
  std::filesystem::remove_all(dir);
}

// Two serializable transactions that each read what the other writes: the
// second COMMIT is refused, and that transaction is over.
TEST(TransactionOutcome, ASerializationFailureAtCommitEndsTheTransaction) {
  TestApp t;
  ScratchDatabase db(Kind::Postgres);
  auto id = connect(t.app, pg_config(db.name()));
  must_query(t.app, id, db.name(), "CREATE TABLE items (k INT, v INT)");
  std::string tx[2];
  for (int i = 0; i < 2; ++i) {
    tx[i] = begin(t.app, id, db.name());
    ASSERT_TRUE(in_tx(t.app, tx[i], "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE").ok);
  }
  for (int i = 0; i < 2; ++i) {
    auto read = in_tx(t.app, tx[i], "SELECT count(*) FROM items WHERE k = " + std::to_string(1 - i));
    ASSERT_TRUE(read.ok) << read.text;
  }
  for (int i = 0; i < 2; ++i) {
    auto wrote = in_tx(t.app, tx[i], "INSERT INTO items VALUES (" + std::to_string(i) + ", 1)");
    ASSERT_TRUE(wrote.ok) << wrote.text;
  }
  auto first = commit(t.app, tx[0]);
  ASSERT_TRUE(first.ok) << first.text;
  auto refused = commit(t.app, tx[1]);
  EXPECT_EQ(refused.text.rfind(
                "Transaction rolled back: could not serialize access due to read/write "
                "dependencies among transactions",
                0),
            0u)
      << refused.text;
  EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
  EXPECT_EQ(commit(t.app, tx[1]).text, "Transaction not found");
  EXPECT_EQ(rollback(t.app, tx[1]).text, "Transaction not found");
  EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT k FROM items")["rows"],
            Json::parse("[[0]]"));
}

// A typed text in a transaction tab, after the tab's INSERT of row 1: its
// answer names, for the statement that ended the transaction, what the
// server did with the work before it, and what the same text did after it.
// Another connection then finds the rows the server really holds, and the
// tab is out of its transaction exactly when the text ended it.
struct TypedText {
  std::string before;  // run in the transaction first, its answer unread
  std::string text;
  bool ok;                         // the answer is a success
  std::vector<std::string> words;  // the answer's notice or error holds each
  std::string rows;                // ids another connection finds, as JSON
  bool open;                       // the tab's transaction is still open
};

void expect_typed_texts(const std::string& db_type, const std::vector<TypedText>& cases,
                        const std::vector<std::string>& setup = {}) {
  auto dir = testing::make_temp_dir("dovra-typed");
  for (const TypedText& c : cases) {
    SCOPED_TRACE(db_type + ": " + c.before + " | " + c.text);
    TestApp t;
    std::optional<ScratchDatabase> db;
    Json config = sqlite_config(sqlite_file(dir, unique_name("typed") + ".db"));
    if (db_type == "postgresql") config = pg_config(db.emplace(Kind::Postgres).name());
    if (db_type == "mysql") config = mysql_config(db.emplace(Kind::MySql).name());
    const std::string name = db ? db->name() : "";
    auto id = connect(t.app, config);
    must_query(t.app, id, name, "CREATE TABLE items (id INT PRIMARY KEY)");
    for (const auto& statement : setup) must_query(t.app, id, name, statement);
    auto tx = begin(t.app, id, name);
    ASSERT_TRUE(in_tx(t.app, tx, "INSERT INTO items VALUES (1)").ok);
    if (!c.before.empty()) (void)in_tx(t.app, tx, c.before);
    auto answer = in_tx(t.app, tx, c.text);
    EXPECT_EQ(answer.ok, c.ok) << answer.text;
    const std::string said =
        answer.ok ? answer.json().value("transaction_ended", "") : answer.text;
    for (const auto& word : c.words) EXPECT_NE(said.find(word), std::string::npos) << said;
    if (c.open) {
      EXPECT_TRUE(!answer.ok || said.empty()) << said;
    }
    EXPECT_EQ(t.app.state.tx_store.transactions.size(), c.open ? 1u : 0u);
    if (c.open) EXPECT_TRUE(rollback(t.app, tx).ok);
    else EXPECT_EQ(rollback(t.app, tx).text, "Transaction not found");
    TestApp other;
    auto seen = connect(other.app, config);
    EXPECT_EQ(must_query(other.app, seen, name, "SELECT id FROM items ORDER BY id")["rows"],
              Json::parse(c.rows));
  }
  std::filesystem::remove_all(dir);
}

TEST(TransactionOutcome, APostgresTextSaysWhatTheServerDidWithTheWork) {
  const std::string failed = "SELECT * FROM nosuch";
  expect_typed_texts(
      "postgresql",
      {
          {"", "COMMIT", true, {"committed"}, "[[1]]", false},
          {"", "/* a /* nested */ comment */ END", true, {"committed"}, "[[1]]", false},
          {"", "ROLLBACK", true, {"rolled back"}, "[]", false},
          {failed, "COMMIT", true, {"rolled back"}, "[]", false},
          {failed, "COMMIT AND CHAIN", true, {"rolled back", "another transaction"}, "[]", false},
          {failed, "ROLLBACK AND CHAIN", true, {"rolled back", "another transaction"}, "[]", false},
          {"", "COMMIT AND CHAIN", true, {"committed", "another transaction"}, "[[1]]", false},
          {"", "ROLLBACK AND CHAIN", true, {"rolled back", "another transaction"}, "[]", false},
          {"SAVEPOINT s", "ROLLBACK TO SAVEPOINT s", true, {}, "[]", true},
          {"", "COMMIT; INSERT INTO nosuch VALUES (1)", false,
           {"cannot insert multiple commands into a prepared statement"}, "[]", true},
      });
}

TEST(TransactionOutcome, AMySqlTextSaysWhatTheServerDidWithTheWork) {
  expect_typed_texts(
      "mysql",
      {
          {"", "CREATE TABLE items (id INT)", false,
           {"Transaction ended: ", "committed", "Table 'items' already exists"}, "[[1]]", false},
          {"", "LOCK TABLES nosuch WRITE", false,
           {"Transaction ended: ", "committed", "nosuch' doesn't exist"}, "[[1]]", false},
          {"", "CREATE TABLE other (id INT)", true, {"committed"}, "[[1]]", false},
          {"SET autocommit = 0", "SET autocommit = 1", true, {"committed"}, "[[1]]", false},
          {"", "BEGIN", true, {"committed", "another transaction"}, "[[1]]", false},
          {"", "ROLLBACK", true, {"rolled back"}, "[]", false},
          {"", "CALL undo_and_restart()", true, {"cannot be told", "another transaction"}, "[]",
           false},
          {"", "CALL undo_all()", true, {"cannot be told"}, "[]", false},
          {"", "COMMIT; INSERT INTO nosuch VALUES (1)", false, {"SQL syntax"}, "[]", true},
          {"", "INSERT INTO items VALUES (1)", false, {"Duplicate entry"}, "[]", true},
      },
      {"CREATE PROCEDURE undo_and_restart() BEGIN ROLLBACK; START TRANSACTION; END",
       "CREATE PROCEDURE undo_all() BEGIN ROLLBACK; END"});
}

TEST(TransactionOutcome, ASqliteTextSaysWhatTheServerDidWithTheWork) {
  expect_typed_texts(
      "sqlite",
      {
          {"", "COMMIT; INSERT INTO nosuch VALUES (1)", false,
           {"Transaction ended: ", "committed", "no such table: nosuch"}, "[[1]]", false},
          {"", "ROLLBACK; INSERT INTO items VALUES (2); INSERT INTO items VALUES (2)", false,
           {"Transaction rolled back: ", "on their own", "UNIQUE constraint failed: items.id"},
           "[[2]]", false},
          {"", "COMMIT; BEGIN", true, {"committed", "another transaction"}, "[[1]]", false},
          {"", "COMMIT; BEGIN; INSERT INTO items VALUES (3)", true,
           {"committed", "another transaction"}, "[[1]]", false},
          {"", "COMMIT; INSERT INTO items VALUES (2)", true, {"committed", "on their own"},
           "[[1],[2]]", false},
          {"", "END", true, {"committed"}, "[[1]]", false},
          {"", "ROLLBACK", true, {"rolled back"}, "[]", false},
          {"", "SELECT 1; INSERT INTO nosuch VALUES (1)", false, {"no such table: nosuch"}, "[]",
           true},
      });
}

// A TCP relay between the app and a server. Armed, it passes on the next
// bytes any client sends, then drops the server's answer to them and
// closes that client's connection: the server did the work, and the client
// never hears of it.
class WithholdingProxy {
 public:
  explicit WithholdingProxy(std::uint16_t server_port) : server_port_(server_port) {
    listener_ = testing::listen_local(port_, 8);
    if (listener_ < 0 || ::pipe(wake_) != 0) throw std::runtime_error("proxy set-up failed");
    thread_ = std::thread([this] { relay(); });
  }
  ~WithholdingProxy() {
    const char b = 0;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
    for (auto& p : pairs_) {
      ::close(p.client);
      ::close(p.server);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  std::uint16_t port() const { return port_; }
  void arm() { armed_ = true; }
  // Whether a withheld answer came and its connection was closed.
  bool withheld() const { return withheld_; }

 private:
  struct Pair {
    int client;
    int server;
    bool cutting = false;
  };

  void relay() {
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const auto& p : pairs_) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = client < 0 ? -1 : testing::connect_local(server_port_);
        if (server >= 0) pairs_.push_back({client, server});
        else if (client >= 0) ::close(client);
        continue;
      }
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        Pair& p = pairs_[i];
        const bool from_client = fds[2 + 2 * i].revents != 0;
        const bool from_server = fds[3 + 2 * i].revents != 0;
        if (!from_client && !from_server) continue;
        char buf[16384];
        const int from = from_client ? p.client : p.server;
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        const bool withhold = !from_client && p.cutting;
        if (n > 0 && !withhold && from_client && armed_.exchange(false)) p.cutting = true;
        if (n <= 0 || withhold ||
            !testing::send_all(from_client ? p.server : p.client, buf,
                               static_cast<std::size_t>(n))) {
          if (withhold) withheld_ = true;
          ::close(p.client);
          ::close(p.server);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
          break;  // the poll set no longer matches
        }
      }
    }
  }

  std::uint16_t server_port_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> armed_{false};
  std::atomic<bool> withheld_{false};
  std::vector<Pair> pairs_;  // the relay thread's alone
  std::thread thread_;
};

// The session ends after COMMIT reached the server and before its answer
// came back: the work may well be stored (here it is), so the answer never
// says it was rolled back; the transaction is over here all the same.
TEST(TransactionOutcome, ACommitWhoseAnswerNeverCameHasAnUnknownOutcome) {
  constexpr const char* kDuringCommit =
      "Transaction ended: the connection to the server was lost during COMMIT; the "
      "transaction may or may not have been committed";
  constexpr const char* kDuringCommittingStatement =
      "Transaction ended: the connection to the server was lost during a statement that commits "
      "the work so far or runs a procedure; the transaction may or may not have been committed";
  struct Case {
    Kind kind;
    std::string ending;  // "commit" for the Commit button, else a statement
    std::string rows = "[[1]]";  // what the server stored
    std::string answer = kDuringCommit;
  };
  // PREPARE TRANSACTION is refused here (no prepared transactions allowed),
  // which the page cannot know either. A typed MySQL statement goes as a
  // prepared one, so the relay withholds the answer to its PREPARE: nothing
  // ran, but the app cannot know that.
  for (const Case& c :
       {Case{Kind::Postgres, "commit"}, Case{Kind::Postgres, " /* now */ END"},
        Case{Kind::Postgres, "/* a /* nested */ comment */ COMMIT"},
        Case{Kind::Postgres, "PREPARE TRANSACTION 'dovra_lost'", "[]"}, Case{Kind::MySql, "commit"},
        Case{Kind::MySql, "CREATE TABLE more_items (id INT)", "[]", kDuringCommittingStatement},
        Case{Kind::MySql, "CALL finish_items()", "[]", kDuringCommittingStatement}}) {
    const bool pg = c.kind == Kind::Postgres;
    SCOPED_TRACE(std::string(pg ? "postgresql " : "mysql ") + c.ending);
    TestApp t;
    ScratchDatabase db(c.kind);
    const Server server = pg ? postgres() : mysql();
    WithholdingProxy proxy(static_cast<std::uint16_t>(server.port));
    Json config = pg ? pg_config(db.name()) : mysql_config(db.name());
    config["host"] = "127.0.0.1";
    config["port"] = proxy.port();
    auto id = connect(t.app, config);
    must_query(t.app, id, db.name(), "CREATE TABLE items (id INT PRIMARY KEY)");
    auto tx = begin(t.app, id, db.name());
    ASSERT_TRUE(in_tx(t.app, tx, "INSERT INTO items VALUES (1)").ok);
    proxy.arm();
    auto lost = c.ending == "commit" ? commit(t.app, tx) : in_tx(t.app, tx, c.ending);
    EXPECT_TRUE(proxy.withheld());
    EXPECT_FALSE(lost.ok);
    EXPECT_EQ(lost.text, c.answer);
    EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
    EXPECT_EQ(rollback(t.app, tx).text, "Transaction not found");
    TestApp direct;
    auto seen = connect(direct.app, pg ? pg_config(db.name()) : mysql_config(db.name()));
    EXPECT_EQ(must_query(direct.app, seen, db.name(), "SELECT id FROM items")["rows"],
              Json::parse(c.rows));
  }
}

}  // namespace
}  // namespace dovra
