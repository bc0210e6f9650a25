#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "commands/page_state.hpp"
#include "mqtt_test_support.hpp"
#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using namespace testing::sql;
using testing::call;
using testing::call_async;
namespace mq = testing::mqtt_support;

bool eventually(const std::function<bool()>& f) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

// What a replaced page left open is closed: its running query is cancelled,
// its transaction rolled back (the row lock it held is released), and its
// pool and MQTT connection are gone, while a new page opens its own again.
TEST(PageState, ForgettingThePageClosesWhatItOpened) {
  TestApp t;
  ScratchDatabase db(ScratchDatabase::Kind::Postgres);
  auto old_conn = connect(t.app, pg_config(db.name()));
  must_query(t.app, old_conn, db.name(), "CREATE TABLE held (id int PRIMARY KEY, v int)");
  must_query(t.app, old_conn, db.name(), "INSERT INTO held VALUES (1, 0)");

  auto begun = call(t.app, "begin_transaction", {{"connectionId", old_conn}, {"database", db.name()}});
  ASSERT_TRUE(begun.ok) << begun.text;
  auto tx = begun.json().get<std::string>();
  auto updated = call(t.app, "execute_in_transaction",
                      {{"transactionId", tx}, {"query", "UPDATE held SET v = 1 WHERE id = 1"}});
  ASSERT_TRUE(updated.ok) << updated.text;

  const std::string marker = mq::unique_name("sleeper");
  auto sleeping = call_async(
      t.app, "execute_query",
      {{"connectionId", old_conn},
       {"database", db.name()},
       {"query", "SELECT pg_sleep(60) /* " + marker + " */"},
       {"queryId", marker}});
  ASSERT_TRUE(eventually([&] { return t.app.state.running_queries.size() == 1; }));

  auto b = mq::broker();
  const std::string topic = mq::unique_name("page") + "/t";
  auto mq_answer = call(t.app, "mqtt_connect", {{"config", mq::mqtt_config(b.host, b.port)}});
  ASSERT_TRUE(mq_answer.ok) << mq_answer.text;
  auto mqtt_id = mq_answer.json().get<std::string>();
  ASSERT_TRUE(call(t.app, "mqtt_subscribe", {{"connectionId", mqtt_id}, {"topic", topic}, {"qos", 0}}).ok);
  ASSERT_TRUE(call(t.app, "mqtt_publish",
                   {{"connectionId", mqtt_id}, {"topic", topic}, {"payload", ""}, {"qos", 0},
                    {"retain", false}}).ok);
  ASSERT_TRUE(mq::wait_for_topic(t.host, mqtt_id, topic));

  commands::forget_page_state(t.app);

  ASSERT_EQ(sleeping.wait_for(20s), std::future_status::ready);
  auto cancelled = sleeping.get();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "Query cancelled");
  EXPECT_EQ(call(t.app, "execute_in_transaction", {{"transactionId", tx}, {"query", "SELECT 1"}}).text,
            "Transaction not found");
  EXPECT_EQ(query(t.app, old_conn, db.name(), "SELECT 1").text, "Connection not found");
  EXPECT_EQ(call(t.app, "mqtt_subscribe", {{"connectionId", mqtt_id}, {"topic", topic}, {"qos", 0}})
                .text,
            "Connection not found");
  EXPECT_EQ(t.app.state.connections.size(), 0u);
  EXPECT_EQ(t.app.state.mqtt.size(), 0u);
  EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);

  // The next page's connection updates the row the old transaction held
  // (a lock still held would keep this call waiting past its bound), and
  // sees the old change rolled back.
  auto new_conn = connect(t.app, pg_config(db.name()));
  auto after = query(t.app, new_conn, db.name(), "SELECT 1 FROM held WHERE id = 1 FOR UPDATE NOWAIT");
  EXPECT_TRUE(after.ok) << after.text;
  EXPECT_EQ(must_query(t.app, new_conn, db.name(), "SELECT v FROM held")["rows"],
            Json::parse("[[0]]"));
  // Nothing of the old page is left in the server's activity view.
  EXPECT_TRUE(eventually([&] {
    return must_query(t.app, new_conn, db.name(),
                      "SELECT count(*)::int4 FROM pg_stat_activity WHERE query LIKE '%" + marker +
                          "%' AND pid <> pg_backend_pid()")["rows"][0][0] == 0;
  }));
}

}  // namespace
}  // namespace dovra
