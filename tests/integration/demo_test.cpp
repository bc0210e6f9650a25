/*
 * Opens the demo database through the connect_demo command, then checks its contents and lifetime
 * with SQL sent through the same app. The command answers a pair, connection id and settings,
 * which demo() returns and whose id the later queries use. While the demo is open, further calls
 * answer the same id and keep changed rows; after a disconnect the next call answers a new id and
 * the original rows.
 */
#include <future>

#include <gtest/gtest.h>

#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using testing::call;
using testing::call_async;

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed call is recorded with
// its text and json() still runs.
Json demo(App& app) {
  auto a = call(app, "connect_demo");
  EXPECT_TRUE(a.ok) << a.text;
  return a.json();
}

TEST(Demo, AnswersANewIdAndTheDemoSettings) {
  TestApp t;
  auto first = demo(t.app);
  ASSERT_EQ(first.size(), 2u);
  // 36 characters is a UUID in text form, 32 hex digits and 4 hyphens, unlike the fixed id inside
  // the settings.
  EXPECT_EQ(first[0].get<std::string>().size(), 36u);
  EXPECT_EQ(first[1], Json::parse(R"({"id":"dovra-demo","name":"Demo Database","db_type":"sqlite",
      "host":"","port":0,"username":"","password":"","database":"main","filename":null,
      "ssh_tunnel":null})"));
  auto again = demo(t.app);
  EXPECT_EQ(again, first);
  EXPECT_EQ(t.app.state.connections.size(), 1u);
}

TEST(Demo, HoldsTheSampleShop) {
  TestApp t;
  auto id = demo(t.app)[0].get<std::string>();
  struct Count {
    const char* table;
    int rows;
  };
  for (auto c : {Count{"categories", 5}, Count{"customers", 12}, Count{"products", 15},
                 Count{"orders", 20}, Count{"employees", 12}, Count{"sales_summary", 15}}) {
    auto r = must_query(t.app, id, "main", std::string("SELECT count(*) FROM ") + c.table);
    EXPECT_EQ(r["rows"][0][0], c.rows) << c.table;
  }
  auto view = must_query(t.app, id, "main", "SELECT * FROM sales_summary");
  EXPECT_EQ(view["columns"],
            Json::parse(R"(["product_name","category","total_sold","total_revenue"])"));
  // The query has no ORDER BY, so rows 0 and 14 pin the order the view itself yields.
  EXPECT_EQ(view["rows"][0], Json::parse(R"(["Smartphone X12","Electronics",2,1599.98])"));
  EXPECT_EQ(view["rows"][14], Json::parse(R"(["Clean Code","Books",1,34.99])"));
  auto statuses = must_query(t.app, id, "main",
                             "SELECT status, count(*) FROM orders GROUP BY status ORDER BY status");
  // The counts add up to the 20 orders: 1 + 13 + 3 + 3.
  EXPECT_EQ(statuses["rows"],
            Json::parse(R"([["cancelled",1],["delivered",13],["processing",3],["shipped",3]])"));
  // Totals are quantity times price.
  auto wrong = must_query(t.app, id, "main",
                          "SELECT count(*) FROM orders o JOIN products p ON p.id = o.product_id "
                          "WHERE abs(o.total_amount - o.quantity * p.price) > 0.001");
  EXPECT_EQ(wrong["rows"], Json::parse("[[0]]"));
  auto objects = must_query(t.app, id, "main",
                            "SELECT type, name FROM sqlite_master WHERE type IN ('table', 'view') "
                            "ORDER BY type, name");
  EXPECT_EQ(objects["rows"], Json::parse(R"([["table","categories"],["table","customers"],
      ["table","employees"],["table","orders"],["table","products"],["view","sales_summary"]])"));
}

TEST(Demo, ChangesLastWhileOpenAndAFreshCopyFollowsDisconnect) {
  TestApp t;
  auto id = demo(t.app)[0].get<std::string>();
  must_query(t.app, id, "main", "DELETE FROM orders WHERE id > 10");
  // Every pooled connection sees the one database.
  std::vector<std::future<testing::Answer>> reads;
  // All eight calls start before the first get(), so they can overlap; each carries its own
  // queryId.
  for (int i = 0; i < 8; ++i)
    reads.push_back(call_async(t.app, "execute_query",
                               {{"connectionId", id},
                                {"database", "main"},
                                {"query", "SELECT count(*) FROM orders"},
                                {"queryId", unique_name("q")}}));
  for (auto& r : reads) EXPECT_EQ(r.get().json()["rows"], Json::parse("[[10]]"));
  EXPECT_EQ(demo(t.app)[0], id);

  // Disconnecting drops the deletion too: the next demo has 20 orders again, not 10.
  EXPECT_EQ(call(t.app, "disconnect", {{"connectionId", id}}).text, "null");
  auto fresh = demo(t.app)[0].get<std::string>();
  EXPECT_NE(fresh, id);
  EXPECT_EQ(must_query(t.app, fresh, "main", "SELECT count(*) FROM orders")["rows"],
            Json::parse("[[20]]"));
}

TEST(Demo, TwoCallsAtOnceBuildOneDemo) {
  TestApp t;
  auto a = call_async(t.app, "connect_demo");
  auto b = call_async(t.app, "connect_demo");
  EXPECT_EQ(a.get().json(), b.get().json());
  EXPECT_EQ(t.app.state.connections.size(), 1u);
}

// The settings' id decides what counts as the demo: connect_demo answers this open file connection
// and its own settings instead of building the sample shop.
TEST(Demo, ASqliteConnectionWithTheDemoIdCountsAsTheDemo) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-demo");
  auto file = sqlite_file(dir, "own.db");
  Json config = sqlite_config(file);
  config["id"] = "dovra-demo";
  auto id = connect(t.app, config);
  auto answer = demo(t.app);
  EXPECT_EQ(answer[0], id);
  EXPECT_EQ(answer[1], config);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dovra
