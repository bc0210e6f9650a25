// Redis command lines through the real server: connections, the batch of
// the query runner, every reply kind the server sends, and cancel.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "db/redis/redis_command_batch.hpp"
#include "db/redis/redis_connection.hpp"
#include "lib/abort_handle.hpp"
#include "nosql_test_support.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using namespace testing::nosql;
using db::Clock;

// Googletest's ASSERT macros need a function that returns void, so a failed run is recorded with
// EXPECT and then ended by a throw. The throw also keeps a failed result from being dereferenced.
models::QueryResult must_run(const std::string& text, std::int64_t db = 0) {
  auto r = db::redis_run_command_query(redis_config(), db, text, Clock::now());
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

// The key is written through the connection under test and read back through separate admin
// connections, so the check does not rest on what that connection believes about its own database.
// Found in 3 and absent in 0 means the index passed to redis_connection took effect on the server.
TEST(RedisConnection, LoginAndDatabaseSwitch) {
  const std::string key = unique_name("conn");
  {
    auto c = db::redis_connection(redis_config("0", true), 3);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE((*c)->command({"SET", key, "in three"}).ok());
    auto who = (*c)->command({"ACL", "WHOAMI"});
    ASSERT_TRUE(who.ok()) << who.error();
    EXPECT_EQ(*db::reply_text(**who), testing::require_env("DOVRA_TEST_REDIS_USER"));
  }
  RedisAdmin three(3);
  EXPECT_EQ(three.run({"GET", key}), "in three");
  EXPECT_EQ(RedisAdmin(0).run({"EXISTS", key}), 0);
  three.run({"DEL", key});
}

TEST(RedisConnection, FailuresCarryThePrefix) {
  auto wrong = redis_config("0", true);
  wrong.password = "wrong";
  auto password_only = redis_config();
  password_only.password = "secret";  // the default user has none: AUTH with one argument
  auto closed = redis_config();
  closed.port = 1;
  struct Case {
    models::ConnectionConfig config;
    std::int64_t db;
    std::string text;
  };
  // Each text is only the start of the expected error. The first part is the shared prefix and the
  // rest is the server's or the system's own message, whose tail is left open. An index below zero
  // and one far above the configured databases must both fail while connecting, not at the first
  // command.
  const Case cases[] = {
      {wrong, 0, "Redis connection failed: WRONGPASS"},
      {password_only, 0,
       "Redis connection failed: ERR AUTH <password> called without any password"},
      {closed, 0, "Redis connection failed: Connection refused"},
      {redis_config(), -1, "Redis connection failed: ERR DB index is out of range"},
      {redis_config(), 100000, "Redis connection failed: ERR DB index is out of range"},
  };
  for (const auto& c : cases) {
    auto r = db::redis_connection(c.config, c.db);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.text)) << r.error();
  }
}

TEST(RedisBatch, OneRowPerCommandLine) {
  const std::string k = unique_name("batch");
  // Three lines go in and two rows come out, because the comment line yields no row. The stored 1
  // comes back from GET as the JSON string "1", since Redis returns string values as text; only
  // integer replies become JSON numbers.
  auto r = must_run("SET " + k + " 1\nGET " + k + "\n# a comment line\n");
  EXPECT_EQ(r.columns, (std::vector<std::string>{"command", "result"}));
  ASSERT_EQ(r.row_count, 2u);
  EXPECT_EQ(to_compact(r.rows[0]), "[\"SET " + k + " 1\",\"OK\"]");
  EXPECT_EQ(to_compact(r.rows[1]), "[\"GET " + k + "\",\"1\"]");

  // Windows line ends, blank lines, blanks around lines, quotes, a "#" later
  // in a line, and a line of two quote characters.
  const std::string windows = "  SET " + k + " 'hello world'\t\r\n\r\n \t \r\n\"\"\r\nGET " + k +
                              "\r\n\u3000GET\u3000" + k + "\r\nSET " + k + " a#b\r\nGET " + k;
  // Five rows remain: SET, GET, the GET written with U+3000 blanks, SET and GET. The two blank
  // lines and the line of two quotes give none. U+3000 is trimmed at the ends of a line and
  // separates words like a space, but the command cell keeps it between the words.
  r = must_run(windows);
  ASSERT_EQ(r.row_count, 5u);
  EXPECT_EQ(r.rows[0][0], "SET " + k + " 'hello world'");
  EXPECT_EQ(r.rows[1][1], "hello world");
  EXPECT_EQ(r.rows[2][0], "GET\u3000" + k);
  EXPECT_EQ(r.rows[2][1], "hello world");
  EXPECT_EQ(r.rows[4][1], "a#b");

  // With no command to run the result is still a success and keeps its two column names, so a
  // caller can show an empty table.
  r = must_run("# only comments\n\n   \n");
  EXPECT_EQ(r.row_count, 0u);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_EQ(r.columns.size(), 2u);
  must_run("DEL " + k);
}

TEST(RedisBatch, AFailingLineDoesNotStopTheBatch) {
  const std::string k = unique_name("batch");
  // The quoted empty argument in the second line does not count as an argument: the server sees
  // SET with a key alone and rejects it. The two lines after it still run on the same connection.
  auto r = must_run("NOSUCHCOMMAND x\nSET " + k + " ''\nSET " + k + " v\nGET " + k);
  ASSERT_EQ(r.row_count, 4u);
  EXPECT_TRUE(r.rows[0][1].get<std::string>().starts_with("ERROR: ERR unknown command"))
      << r.rows[0][1];
  EXPECT_TRUE(r.rows[1][1].get<std::string>().starts_with("ERROR: ERR wrong number of arguments"))
      << r.rows[1][1];
  EXPECT_EQ(r.rows[2][1], "OK");
  EXPECT_EQ(r.rows[3][1], "v");

  // After the server closes the connection every later line fails on its own.
  r = must_run("QUIT\nGET " + k + "\nGET " + k);
  ASSERT_EQ(r.row_count, 3u);
  EXPECT_EQ(r.rows[0][1], "OK");
  // Only the prefix is fixed, because the rest depends on how the closed connection is noticed.
  // The next check then requires the last line to report the very same error.
  EXPECT_TRUE(r.rows[1][1].get<std::string>().starts_with("ERROR: ")) << r.rows[1][1];
  EXPECT_EQ(r.rows[2][1], r.rows[1][1]);
  must_run("DEL " + k);
}

TEST(RedisBatch, ServerRepliesOfEveryKind) {
  const std::string k = unique_name("kinds");
  RedisAdmin admin;
  // The explicit length of 3 takes in the byte 0xFF, which is never valid in UTF-8. The batch must
  // still give a valid JSON string, so the expected cell holds U+FFFD (EF BF BD) in its place.
  admin.run({"SET", k + ":bytes", std::string("hi\xFF", 3)});
  auto r =
      must_run("PING\nINCRBY " + k + ":n -5\nGET " + k + ":missing\nRPUSH " + k +
               ":l a b\nLRANGE " + k + ":l 0 -1\nHSET " + k + ":h f v\nHGETALL " + k + ":h\nGET " +
               k + ":bytes\nSCAN 0 MATCH " + k + ":nothing* COUNT 10\nEXISTS " + k + ":l");
  ASSERT_EQ(r.row_count, 10u);
  std::vector<std::string> cells;
  for (const auto& row : r.rows) cells.push_back(to_compact(row[1]));
  // Integer replies stay bare numbers, a missing key is null, and HGETALL is a flat array of field
  // and value. The SCAN cell is compared with itself because its cursor is not predictable; the
  // check below covers its shape, a cursor and a list of keys. The row count asserted above makes
  // index 8 valid.
  EXPECT_EQ(cells,
            (std::vector<std::string>{"\"PONG\"", "-5", "null", "2", "[\"a\",\"b\"]", "1",
                                      "[\"f\",\"v\"]", "\"hi\xEF\xBF\xBD\"", cells[8], "1"}));
  EXPECT_TRUE(r.rows[8][1].is_array() && r.rows[8][1].size() == 2) << cells[8];
  admin.run({"DEL", k + ":n", k + ":l", k + ":h", k + ":bytes"});
}

TEST(RedisBatch, DatabaseIndexAndConnectionFailure) {
  const std::string k = unique_name("db");
  auto r = must_run("SET " + k + " three", 3);
  EXPECT_EQ(RedisAdmin(3).run({"GET", k}), "three");
  RedisAdmin(3).run({"DEL", k});

  auto closed = redis_config();
  closed.port = 1;
  // Even a text without a command line opens the connection first.
  auto failed = db::redis_run_command_query(closed, 0, "# nothing", Clock::now());
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("Redis connection failed: ")) << failed.error();
}

// Cancel shuts the socket down: a command stuck waiting for its reply ends
// at once and nothing after it is sent.
TEST(RedisBatch, CancelEndsACommandStuckOnTheServer) {
  SilentServer silent;
  auto config = redis_config();
  config.port = silent.port();
  auto responder = std::make_shared<testing::CapturingResponder>();
  auto answer = responder->future();
  // The handle is shared by both sides: the run receives it as its means of being cancelled, and
  // abort() answers the waiting caller through the responder.
  AbortHandle handle(responder);
  auto started = std::chrono::steady_clock::now();
  // The run blocks, so it needs its own thread. It uses config and handle by reference; run is
  // declared after them, and the destructor of a future from std::async waits for its task, so
  // they outlive it.
  auto run = std::async(std::launch::async, [&] {
    return db::redis_run_command_query(config, 0, "GET a\nGET b", Clock::now(), &handle);
  });
  ASSERT_TRUE(silent.wait_for_client());
  // A wait of zero only polls. It shows that the run is still pending before the abort, so the end
  // seen below comes from the abort and not from an early failure.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_TRUE(handle.abort().ok());
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto r = run.get();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Query cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // Cancelling has two outcomes to check: the run itself returns the error, and the caller's
  // responder gets the same text.
  EXPECT_EQ(answer.get().text, "Query cancelled");
}

}  // namespace
}  // namespace dovra
