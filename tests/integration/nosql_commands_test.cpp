// The MongoDB and Redis kinds through the commands the page sends: connect
// and test, browsing, pages, the query runner with cancel, edits, and the
// refusals for the wrong kind of connection.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "db/dispatch/connection_pool.hpp"
#include "commands/command_table.hpp"
#include "db/redis/redis_connection.hpp"
#include "nosql_test_support.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using namespace testing::nosql;
using testing::call;
using testing::call_async;

// The host is declared before the app that is built on it, so it is also destroyed after the app.
// Each test makes its own instance, which is why the counts of connections, transactions and
// running queries can be compared with exact numbers.
struct TestApp {
  testing::FakeHost host;
  App app{host, command_table()};
};

// Answers the new connection's id. A failure is both recorded and thrown: gtest's fatal ASSERT
// macros work only in functions returning void, and going on without an id would only bury the
// first error under later ones.
std::string must_connect(App& app, const Json& config) {
  auto a = call(app, "connect", {{"config", config}});
  EXPECT_TRUE(a.ok) << a.text;
  if (!a.ok) throw std::runtime_error(a.text);
  return a.json().get<std::string>();
}

// Unwraps an answer that has to succeed. The throw ends the test before a refusal's text could be
// parsed as the JSON result.
Json must(const testing::Answer& a) {
  EXPECT_TRUE(a.ok) << a.text;
  if (!a.ok) throw std::runtime_error(a.text);
  return a.json();
}

// Takes each kind through test, connect, a refused transaction and disconnect, then checks that
// neither these steps nor failed logins leave an entry in the app's state.
TEST(NosqlCommands, ConnectAndTestBothKinds) {
  TestApp t;
  // Redis logs in as the ACL user here, so that the wrong password further down differs from a
  // login known to work.
  for (const Json& config : {redis_config_json("0", true), mongo_config_json()}) {
    EXPECT_EQ(call(t.app, "test_connection", {{"config", config}}).text, "null");
    auto id = must_connect(t.app, config);
    EXPECT_EQ(id.size(), 36u);
    // The refusal depends on the kind of connection alone, so the database name can be arbitrary.
    auto tx = call(t.app, "begin_transaction", {{"connectionId", id}, {"database", "x"}});
    EXPECT_FALSE(tx.ok);
    EXPECT_EQ(tx.text, config["db_type"] == "redis"
                           ? "Redis connections do not support transactions"
                           : "MongoDB connections do not support transactions");
    EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", id}}).text, "null");
  }
  // One count covers two things: disconnect removed what connect had added, and test_connection
  // added nothing of its own.
  EXPECT_EQ(t.app.state.connections.size(), 0u);
  EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);

  Json wrong = redis_config_json("0", true);
  wrong["password"] = "wrong";
  auto refused = call(t.app, "connect", {{"config", wrong}});
  EXPECT_FALSE(refused.ok);
  // Only the start is compared: the prefix is the app's, WRONGPASS is the Redis error code, and
  // the words after it belong to the server.
  EXPECT_TRUE(refused.text.starts_with("Redis connection failed: WRONGPASS")) << refused.text;
  refused = call(t.app, "test_connection", {{"config", wrong}});
  EXPECT_TRUE(refused.text.starts_with("Redis connection failed: WRONGPASS")) << refused.text;

  Json bad_mongo = mongo_config_json();
  // A comma separates hosts in a MongoDB connection string, so this single value could otherwise
  // be read as two servers.
  bad_mongo["host"] = "h,other";
  refused = call(t.app, "connect", {{"config", bad_mongo}});
  EXPECT_TRUE(refused.text.starts_with("MongoDB connection failed: ")) << refused.text;
  // Checked again after the refusals: a connect that fails must not leave a half-made entry.
  EXPECT_EQ(t.app.state.connections.size(), 0u);
}

TEST(NosqlCommands, RedisBrowsingPagesAndQueries) {
  TestApp t;
  // The keys g:1 and g:2 share the part before the colon, and browsing shows them as one table
  // named g.
  const std::string g = unique_name("cmd");
  // The admin works on index 3, the same one the app's connection is opened with below; on another
  // index the app would not see these keys.
  RedisAdmin admin(3);
  admin.run({"SET", g + ":1", "one"});
  admin.run({"RPUSH", g + ":2", "a", "b"});
  auto id = must_connect(t.app, redis_config_json("3"));

  auto dbs = must(call(t.app, "get_databases", {{"connectionId", id}}));
  // Redis has 16 databases unless configured otherwise, and all are listed, not just those holding
  // keys.
  EXPECT_EQ(dbs.size(), 16u);
  auto tables = must(call(t.app, "get_tables", {{"connectionId", id}, {"database", "3"}}));
  // Looked up in the list instead of comparing all of it, because other keys may live in database
  // 3.
  EXPECT_NE(std::find(tables.begin(), tables.end(), Json{{"name", g}, {"table_type", "KEYS"}}),
            tables.end());
  // Neither this database nor this table exists: the four columns are the same for every Redis
  // table. Comparing the compact text also pins the order of the columns and of their fields.
  auto columns = must(
      call(t.app, "get_columns", {{"connectionId", id}, {"database", "anything"}, {"table", "x"}}));
  EXPECT_EQ(to_compact(columns),
            R"([{"name":"key","data_type":"string","is_nullable":false,"column_default":null},)"
            R"({"name":"type","data_type":"string","is_nullable":false,"column_default":null},)"
            R"({"name":"ttl","data_type":"int","is_nullable":true,"column_default":null},)"
            R"({"name":"value","data_type":"mixed","is_nullable":true,"column_default":null}])");
  EXPECT_EQ(
      call(t.app, "get_primary_keys", {{"connectionId", id}, {"database", "3"}, {"table", g}}).text,
      R"(["key"])");

  // Sorting by type in descending order puts "string" before "list", so g:1 is expected first.
  auto page = must(call(t.app, "get_table_data",
                        {{"connectionId", id},
                         {"database", "3"},
                         {"table", g},
                         {"page", 0},
                         {"pageSize", 50},
                         {"sortCol", "type"},
                         {"sortDir", "DESC"}}));
  // Cells follow the column order key, type, ttl, value. A ttl of -1 is what Redis reports for a
  // key without expiry, and a list's value is a nested array.
  EXPECT_EQ(to_compact(page["rows"]), "[[\"" + g + ":1\",\"string\",-1,\"one\"],[\"" + g +
                                          ":2\",\"list\",-1,[\"a\",\"b\"]]]");
  EXPECT_EQ(page["row_count"], 2);

  // Each line of the query is a command of its own and gives one row, with the command's text in
  // the first cell and its reply in the second.
  auto result = must(call(t.app, "execute_query",
                          {{"connectionId", id},
                           {"database", "3"},
                           {"query", "GET " + g + ":1\nPING"},
                           {"queryId", "q1"}}));
  EXPECT_EQ(to_compact(result["columns"]), R"(["command","result"])");
  EXPECT_EQ(to_compact(result["rows"]), "[[\"GET " + g + ":1\",\"one\"],[\"PING\",\"PONG\"]]");
  EXPECT_EQ(result["row_count"], 2);
  // A line starting with # is not sent as a command. The result keeps its two columns with no
  // rows, so it has the same shape as any other.
  auto empty = must(
      call(t.app, "execute_query",
           {{"connectionId", id}, {"database", "3"}, {"query", "# nothing"}, {"queryId", "q2"}}));
  EXPECT_EQ(to_compact(empty["columns"]), R"(["command","result"])");
  EXPECT_EQ(empty["row_count"], 0);

  // valueJson holds JSON text, so the string arrives with its quotes. What is stored is the
  // decoded value, uno without quotes, as the GET below shows.
  EXPECT_EQ(call(t.app, "redis_update_field",
                 {{"connectionId", id},
                  {"database", "3"},
                  {"key", g + ":1"},
                  {"field", "value"},
                  {"valueJson", R"("uno")"}})
                .text,
            "1");
  EXPECT_EQ(admin.run({"GET", g + ":1"}), "uno");
  // Three keys are named but g:3 was never written. The answer counts the keys really deleted,
  // hence 2.
  EXPECT_EQ(
      call(t.app, "redis_delete_keys",
           {{"connectionId", id}, {"database", "3"}, {"keys", {g + ":1", g + ":2", g + ":3"}}})
          .text,
      "2");
}

TEST(NosqlCommands, MongoBrowsingPagesQueriesAndEdits) {
  TestApp t;
  MongoScratch s;
  // Only ann has an age. The checks below rely on this difference: it decides which columns appear
  // and which document the filter finds.
  s.insert("people", {R"({"_id": {"$oid": "0123456789abcdef01234567"}, "name": "ann", "age": 31})",
                      R"({"_id": {"$oid": "0123456789abcdef01234568"}, "name": "bob"})"});
  auto id = must_connect(t.app, mongo_config_json());
  auto dbs = must(call(t.app, "get_databases", {{"connectionId", id}}));
  // The server may hold other databases, so only the presence of the scratch one is checked.
  EXPECT_NE(std::find(dbs.begin(), dbs.end(), Json(s.name())), dbs.end());
  EXPECT_EQ(call(t.app, "get_tables", {{"connectionId", id}, {"database", s.name()}}).text,
            R"([{"name":"people","table_type":"COLLECTION"}])");
  auto columns = must(call(t.app, "get_columns",
                           {{"connectionId", id}, {"database", s.name()}, {"table", "people"}}));
  // The columns are the union over both documents: _id, name and age. Age comes last and is known
  // from ann alone.
  EXPECT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0]["name"], "_id");
  EXPECT_EQ(columns[2]["data_type"], "int32");
  // Neither the database nor the collection exists here; the key of a MongoDB collection is _id
  // regardless.
  EXPECT_EQ(
      call(t.app, "get_primary_keys", {{"connectionId", id}, {"database", "x"}, {"table", "y"}})
          .text,
      R"(["_id"])");

  // One row per page, by name descending, so page 0 holds bob alone.
  auto page = must(call(t.app, "get_table_data",
                        {{"connectionId", id},
                         {"database", s.name()},
                         {"table", "people"},
                         {"page", 0},
                         {"pageSize", 1},
                         {"sortCol", "name"},
                         {"sortDir", "desc"}}));
  // A page's columns come from the documents on it. Bob has no age, so the column is absent, while
  // row_count still gives the 2 documents of the whole collection.
  EXPECT_EQ(to_compact(page["columns"]), R"(["_id","name"])");
  EXPECT_EQ(page["rows"][0][1], "bob");
  EXPECT_EQ(page["row_count"], 2);

  auto found = must(call(t.app, "execute_query",
                         {{"connectionId", id},
                          {"database", s.name()},
                          {"query", R"({"collection": "people", "filter": {"age": {"$gt": 30}}})"},
                          {"queryId", "m1"}}));
  // Ann's 31 is above 30, and bob, lacking the field, does not match. The ObjectId stays an object
  // with $oid, while the int32 becomes a plain number.
  EXPECT_EQ(to_compact(found["rows"]), R"([[{"$oid":"0123456789abcdef01234567"},"ann",31]])");
  // Querying a collection that does not exist is no error in MongoDB; it gives an empty result.
  auto none = must(call(t.app, "execute_query",
                        {{"connectionId", id},
                         {"database", s.name()},
                         {"query", R"({"collection": "nobody"})"},
                         {"queryId", "m2"}}));
  // The execution time differs from run to run, so it is taken from the answer itself; everything
  // around it is compared exactly.
  EXPECT_EQ(to_compact(none), R"({"columns":[],"rows":[],"row_count":0,"execution_time_ms":)" +
                                  std::to_string(none["execution_time_ms"].get<std::uint64_t>()) +
                                  "}");
  auto invalid =
      call(t.app, "execute_query",
           {{"connectionId", id}, {"database", s.name()}, {"query", "{}"}, {"queryId", "m3"}});
  EXPECT_FALSE(invalid.ok);
  // Column 2 is the closing brace of "{}", the point where the parser knows the field is missing.
  EXPECT_EQ(invalid.text, "Invalid Mongo query: missing field `collection` at line 1 column 2");

  // The "_id" cell of a page comes back as the id it was written from.
  const std::string cell = to_compact(page["rows"][0][0]);
  // The cell is bob's id, who has no age yet: the update adds the field and still counts 1 matched
  // document.
  EXPECT_EQ(call(t.app, "mongo_update_field",
                 {{"connectionId", id},
                  {"database", s.name()},
                  {"collection", "people"},
                  {"idJson", cell},
                  {"field", "age"},
                  {"valueJson", "40"}})
                .text,
            "1");
  // Documents come back in insertion order, so index 1 is bob. They are read in canonical Extended
  // JSON, where an int32 is written as $numberInt with its digits as text.
  EXPECT_EQ(s.documents("people")[1]["age"], Json::parse(R"({"$numberInt":"40"})"));
  // A document that is gone: the page hears that nothing matched.
  EXPECT_EQ(call(t.app, "mongo_update_field",
                 {{"connectionId", id},
                  {"database", s.name()},
                  {"collection", "people"},
                  {"idJson", R"({"$oid": "ffffffffffffffffffffffff"})"},
                  {"field", "age"},
                  {"valueJson", "41"}})
                .text,
            "0");
  // One of the two ids exists, so the answer is 1 and ann is the document left.
  EXPECT_EQ(call(t.app, "mongo_delete_documents",
                 {{"connectionId", id},
                  {"database", s.name()},
                  {"collection", "people"},
                  {"idJsons", {cell, R"({"$oid": "ffffffffffffffffffffffff"})"}}})
                .text,
            "1");
  EXPECT_EQ(s.documents("people").size(), 1u);
}

// The driver takes names as C strings: a NUL in one would cut it short and
// act on another database, collection or field ("users\0x" on "users").
TEST(NosqlCommands, MongoNamesWithANulAreRefused) {
  TestApp t;
  MongoScratch s;
  // The ids are plain integers, so that idJson "1" and "2" name real documents. A request acting
  // on a name cut at the NUL would therefore hit them.
  s.insert("users", {R"({"_id": 1, "name": "ann"})", R"({"_id": 2, "name": "bob"})"});
  // Kept to show at the end that no refused command changed the collection.
  const std::string before = to_compact(s.documents("users"));
  auto id = must_connect(t.app, mongo_config_json());
  // The length is given explicitly: built from a C string alone, the text would end at the leading
  // NUL and be empty.
  const std::string nul("\0x", 2);
  const std::string db = s.name();
  Json auth = mongo_config_json();
  auth["username"] = "someone";
  auth["database"] = "admin" + nul;
  // Takes the arguments by value and adds the connection id, so each case below spells out only
  // what is special to it.
  auto on = [&](Json args) {
    args["connectionId"] = id;
    return args;
  };
  auto page = [&](const std::string& database, const std::string& table, const std::string& sort) {
    return on({{"database", database},
               {"table", table},
               {"page", 0},
               {"pageSize", 1},
               {"sortCol", sort},
               {"sortDir", "desc"}});
  };
  // Document 1 is ann, so an update that got through would rename her to eve and show up in the
  // final comparison.
  auto update = [&](const std::string& database, const std::string& collection,
                    const std::string& field) {
    return on({{"database", database},
               {"collection", collection},
               {"idJson", "1"},
               {"field", field},
               {"valueJson", "\"eve\""}});
  };
  struct Case {
    std::string what;
    std::string command;
    Json args;
    // Empty for commands on an open connection. Only the connect case sets it, because its errors
    // carry the connection prefix.
    std::string prefix = "";
  };
  const Case cases[] = {
      {"find in a collection", "execute_query",
       on({{"database", db}, {"query", R"({"collection": "users\u0000x"})"}, {"queryId", "n1"}})},
      {"find in a database", "execute_query",
       on({{"database", db + nul}, {"query", R"({"collection": "users"})"}, {"queryId", "n2"}})},
      {"collections", "get_tables", on({{"database", db + nul}})},
      {"columns", "get_columns", on({{"database", db}, {"table", "users" + nul}})},
      {"page of a collection", "get_table_data", page(db, "users" + nul, "name")},
      {"page of a database", "get_table_data", page(db + nul, "users", "name")},
      {"page sorted by a field", "get_table_data", page(db, "users", "name" + nul)},
      {"update in a collection", "mongo_update_field", update(db, "users" + nul, "name")},
      {"update in a database", "mongo_update_field", update(db + nul, "users", "name")},
      {"update of a field", "mongo_update_field", update(db, "users", "name" + nul)},
      {"delete in a collection", "mongo_delete_documents",
       on({{"database", db}, {"collection", "users" + nul}, {"idJsons", {"1", "2"}}})},
      {"delete in a database", "mongo_delete_documents",
       on({{"database", db + nul}, {"collection", "users"}, {"idJsons", {"1", "2"}}})},
      {"authentication database", "connect", {{"config", auth}}, "MongoDB connection failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = call(t.app, c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.prefix + "Invalid MongoDB name: it contains a NUL character");
  }
  // The login goes to the driver as C strings too.
  for (const char* field : {"username", "password"}) {
    SCOPED_TRACE(field);
    Json login = mongo_config_json();
    login["username"] = "someone";
    // A user name is set in both rounds and the NUL is appended to one field at a time: first to
    // "someone", then to the password.
    login[field] = login[field].get<std::string>() + nul;
    EXPECT_EQ(call(t.app, "connect", {{"config", login}}).text,
              "MongoDB connection failed: Invalid user name or password: it contains a NUL "
              "character");
  }
  // The stored documents must be the same as before all the refused updates and deletes.
  EXPECT_EQ(to_compact(s.documents("users")), before);
}

TEST(NosqlCommands, WrongKindsAndUnknownIds) {
  TestApp t;
  auto redis = must_connect(t.app, redis_config_json());
  auto mongo = must_connect(t.app, mongo_config_json());
  // connect_demo answers an array whose first element is the connection id. The demo connection is
  // neither MongoDB nor Redis, so both families of commands must refuse it.
  auto demo = must(call(t.app, "connect_demo"))[0].get<std::string>();
  // The idJson is malformed on purpose. The expected errors speak of the connection, so the lookup
  // and the kind check have to come before the id is parsed.
  const Json mongo_update = {{"database", "d"},
                             {"collection", "c"},
                             {"idJson", "{bad"},
                             {"field", "f"},
                             {"valueJson", "1"}};
  // With no ids there is nothing to delete, yet the wrong kind must still be reported instead of a
  // count of 0.
  const Json mongo_delete = {{"database", "d"}, {"collection", "c"}, {"idJsons", Json::array()}};
  const Json redis_update = {
      {"database", "0"}, {"key", "k"}, {"field", "value"}, {"valueJson", "1"}};
  const Json redis_delete = {{"database", "0"}, {"keys", {"k"}}};
  struct Case {
    std::string command;
    Json args;
    std::string connection;
    std::string error;
  };
  const Case cases[] = {
      {"mongo_update_field", mongo_update, redis, "Not a MongoDB connection"},
      {"mongo_delete_documents", mongo_delete, demo, "Not a MongoDB connection"},
      {"redis_update_field", redis_update, mongo, "Not a Redis connection"},
      {"redis_delete_keys", redis_delete, demo, "Not a Redis connection"},
      {"mongo_update_field", mongo_update, "missing", "Connection not found"},
      {"redis_delete_keys", redis_delete, "missing", "Connection not found"},
  };
  for (const auto& c : cases) {
    // A copy, because the same arguments serve several cases with different connections.
    Json args = c.args;
    args["connectionId"] = c.connection;
    auto a = call(t.app, c.command, args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.text, c.error) << c.command;
  }
}

// cancel_query answers the running query at once and cuts its socket: a
// BLPOP on an empty list waits on the server like a long command would, and
// the line after it is never sent.
TEST(NosqlCommands, CancelAStuckRedisBatch) {
  TestApp t;
  auto id = must_connect(t.app, redis_config_json());
  // A fresh name means that the list does not exist, so BLPOP has nothing to pop and blocks.
  const std::string list = unique_name("blocking");
  // BLPOP would give up by itself after 30 seconds, which is longer than the limits on the answer
  // after the cancel. The SET on the second line leaves a trace if the batch goes on.
  auto pending = call_async(t.app, "execute_query",
                            {{"connectionId", id},
                             {"database", "0"},
                             {"query", "BLPOP " + list + " 30\nSET " + list + ":after x"},
                             {"queryId", "stuck"}});
  // Until the server holds the BLPOP.
  RedisAdmin watcher;
  // Bounded, so that a BLPOP that never shows up in CLIENT LIST cannot hang the test. Cancelling
  // earlier could hit the query before it blocks on the server.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (to_compact(watcher.run({"CLIENT", "LIST"})).find("cmd=blpop") == std::string::npos &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Taken before the cancel, so the last time check includes the cancel_query call itself, while
  // the 5 second wait starts only after it has returned.
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(call(t.app, "cancel_query", {{"queryId", "stuck"}}).text, "null");
  // Fatal on purpose: get() on a future that is not ready would block the test.
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto a = pending.get();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Query cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(10));
  // The query's task ends soon after and leaves no entry behind.
  for (int i = 0; i < 200 && t.app.state.running_queries.size() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop gives up after 200 waits of 100 ms, about 20 seconds, so an entry that stays behind
  // fails here.
  EXPECT_EQ(t.app.state.running_queries.size(), 0u);
  // The task is over: the line after the cancelled one was never sent.
  EXPECT_EQ(RedisAdmin().run({"EXISTS", list + ":after"}), 0);
}

// A server that takes the connection and never answers: every Redis command
// but the query runner's gives up once the reply timeout has passed, instead
// of holding its thread for ever. The query runner keeps waiting (a BLPOP may
// rightly wait long) until it is cancelled.
TEST(NosqlCommands, ASilentRedisServerIsGivenUpOnAfterTheReplyTimeout) {
  TestApp t;
  SilentServer silent;
  Json config = redis_config_json();
  config["port"] = silent.port();
  auto stored = redis_config();
  stored.port = silent.port();
  // The pool is put into the state directly under a known id, because the connect command needs an
  // answer from the server and would fail, as the last case shows.
  t.app.state.connections.insert(
      "silent", std::make_shared<db::ConnectionPool>(db::ConnectionPool::Redis{}, stored));
  const Json on_silent = {{"connectionId", "silent"}, {"database", "0"}};
  // Adds a case's own arguments to the shared connection id and database; on an equal name the
  // case's value wins.
  auto with = [&](Json extra) {
    Json args = on_silent;
    args.update(extra);
    return args;
  };
  // The system's text for EAGAIN on Linux, which a blocking read gives once the socket's receive
  // timeout has run out.
  constexpr const char* kTimedOut = "Resource temporarily unavailable";
  struct Case {
    std::string command;
    Json args;
    bool ok;
    std::string text;
  };
  // get_databases is the one case expected to succeed: without a reply from the server it still
  // lists a single database. The last two cases open connections of their own from the config and
  // so carry the connection prefix.
  const Case cases[] = {
      {"get_tables", on_silent, false, kTimedOut},
      {"get_databases", {{"connectionId", "silent"}}, true, R"(["0"])"},
      {"get_table_data", with({{"table", "t"}, {"page", 0}, {"pageSize", 50}}), false, kTimedOut},
      {"redis_update_field", with({{"key", "k"}, {"field", "ttl"}, {"valueJson", "60"}}), false,
       kTimedOut},
      {"redis_delete_keys", with({{"keys", {"k"}}}), false, kTimedOut},
      {"test_connection",
       {{"config", config}},
       false,
       std::string("Redis connection failed: ") + kTimedOut},
      {"connect",
       {{"config", config}},
       false,
       std::string("Redis connection failed: ") + kTimedOut},
  };
  const auto started = std::chrono::steady_clock::now();
  auto query =
      call_async(t.app, "execute_query", with({{"query", "GET k"}, {"queryId", "silent"}}));
  // All commands are started together so that their waits overlap; one after another, the timeouts
  // would add up.
  std::vector<std::future<testing::Answer>> pending;
  for (const auto& c : cases) pending.push_back(call_async(t.app, c.command, c.args));

  // The limit counts from the common start for every command, not anew for each: the reply timeout
  // plus 15 seconds of slack.
  const auto bound = db::kRedisReplyTimeout + std::chrono::seconds(15);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    SCOPED_TRACE(cases[i].command);
    ASSERT_EQ(pending[i].wait_until(started + bound), std::future_status::ready);
    auto a = pending[i].get();
    EXPECT_EQ(a.ok, cases[i].ok);
    EXPECT_EQ(a.text, cases[i].text);
  }
  // The lower limit shows that the commands really waited for a reply; a refused connection, for
  // instance, would have failed at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started,
            db::kRedisReplyTimeout - std::chrono::seconds(1));

  // Its connection was opened with the others: a reply timeout would have
  // ended it by now.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // A wait of zero only asks for the state: timeout means that the query is still running.
  EXPECT_EQ(query.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(call(t.app, "cancel_query", {{"queryId", "silent"}}).text, "null");
  ASSERT_EQ(query.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(query.get().text, "Query cancelled");
}

}  // namespace
}  // namespace dovra
