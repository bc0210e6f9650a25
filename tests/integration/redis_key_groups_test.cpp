// Redis key groups: the database and group listings, a group's keys and
// rows of every type, and table pages with their sorts, against the real
// server.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "db/redis/redis_connection.hpp"
#include "db/redis/redis_key_rows.hpp"
#include "db/redis/redis_keys.hpp"
#include "db/redis/redis_table_page.hpp"
#include "nosql_test_support.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using namespace testing::nosql;

// Throwing on a failed connection ends the test with the server's error text, where dereferencing
// the failed result would not. The connection is moved out of the result, so the caller owns it.
std::unique_ptr<db::RedisConnection> open(std::int64_t db = 0) {
  auto c = db::redis_connection(redis_config(), db);
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

// Keeps the order of the listing, so comparing the returned vector checks sorting as well as
// content. The type check is an EXPECT, so one wrong entry is reported without hiding the names
// after it.
std::vector<std::string> names(const std::vector<models::TableInfo>& tables) {
  std::vector<std::string> out;
  for (const auto& t : tables) {
    EXPECT_EQ(t.table_type, "KEYS");
    out.push_back(t.name);
  }
  return out;
}

TEST(RedisListing, DatabasesFromTheServersCount) {
  auto all = db::redis_databases(redis_config());
  // Asserted rather than expected, because front() and back() below need a vector that is not
  // empty.
  ASSERT_EQ(all.size(), 16u);  // the server's default
  EXPECT_EQ(all.front(), "0");
  EXPECT_EQ(all.back(), "15");
  // The settings select index 7 and the count is still 16: it describes the server, not the
  // selected database.
  EXPECT_EQ(*db::redis_database_count(redis_config("7")), 16);

  // With no server to ask, the count reports its failure, while the listing still succeeds and
  // falls back to database 0 alone.
  auto closed = redis_config();
  closed.port = 1;
  EXPECT_FALSE(db::redis_database_count(closed).ok());
  EXPECT_EQ(db::redis_databases(closed), std::vector<std::string>{"0"});
}

TEST(RedisListing, KeyGroupsSortedOnce) {
  const auto index = std::to_string(kRedisDbKeyGroups);
  RedisAdmin admin(kRedisDbKeyGroups);
  // The expected lists are exact, so the database must start empty. FLUSHDB removes every key in
  // it, which is why this test works in a database index of its own.
  admin.run({"FLUSHDB"});
  for (const char* k : {"user:1", "user:2", "order:7", "plain", ":tmp", "user", "user:3:name"})
    admin.run({"SET", k, "v"});

  // A group is the text before the first colon, so user:1, user:2, user and user:3:name give one
  // entry. The key :tmp has nothing before its colon and is listed under its whole name. The colon
  // sorts before the letters, which puts it first.
  const std::vector<std::string> expected{":tmp", "order", "plain", "user"};
  auto config = redis_config(index);
  EXPECT_EQ(names(*db::redis_key_groups(config, index)), expected);
  // A leading plus sign still reads as a number, so this selects the same index as the plain form.
  EXPECT_EQ(names(*db::redis_key_groups(config, "+" + index)), expected);
  // Not a plain number: the settings' own index.
  for (const std::string& other : {" " + index, "db" + index, std::string()}) {
    auto groups = db::redis_key_groups(config, other);
    ASSERT_TRUE(groups.ok()) << groups.error();
    EXPECT_EQ(names(*groups), expected) << other;
  }
  // Unlike the forms above, -1 does read as a number. It therefore reaches the server, whose
  // refusal comes back, instead of falling back to the settings' index.
  auto negative = db::redis_key_groups(config, "-1");
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error(), "Redis connection failed: ERR DB index is out of range");

  admin.run({"FLUSHDB"});
  // A database without keys is a success with an empty listing, not an error.
  EXPECT_TRUE(db::redis_key_groups(config, index)->empty());
}

TEST(RedisListing, ScanStopsAtTheLimitAndRefusesKeysThatAreNotText) {
  RedisAdmin admin(kRedisDbScanLimit);
  admin.run({"FLUSHDB"});
  std::vector<std::vector<std::string>> sets;
  // None of these keys has a colon, so each is a group of its own: 6000 candidates against a
  // listing that ends at 5000.
  for (int i = 0; i < 6000; ++i) sets.push_back({"SET", "g" + std::to_string(i), "v"});
  admin.run_all(sets);

  const auto index = std::to_string(kRedisDbScanLimit);
  auto groups = db::redis_key_groups(redis_config(index), index);
  ASSERT_TRUE(groups.ok()) << groups.error();
  // Which 5000 groups survive depends on the server's scan order, so only the count and the
  // sorting can be checked.
  EXPECT_EQ(groups->size(), 5000u);
  EXPECT_TRUE(std::is_sorted(groups->begin(), groups->end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));

  auto conn = open(kRedisDbScanLimit);
  auto some = db::redis_scan_keys(*conn, "*", 10);
  ASSERT_TRUE(some.ok());
  EXPECT_EQ(some->size(), 10u);  // cut from the first batch of about 1000
  auto none = db::redis_scan_keys(*conn, "nothing:*", 10);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  admin.run({"FLUSHDB"});
  // The byte 0xFF cannot occur in UTF-8. The length 7 counts three letters, that byte and three
  // more letters.
  admin.run({"SET", std::string("bad\xFFkey", 7), "v"});
  auto bad = db::redis_key_groups(redis_config(index), index);
  // One unreadable key fails the whole listing; it is not skipped.
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
  admin.run({"FLUSHDB"});
}

TEST(RedisGroupKeys, TheExactKeyThenTheScannedOnesEachOnceSorted) {
  const std::string g = unique_name("grp");
  RedisAdmin admin;
  // The key made of the group name and x shares the prefix but lacks the colon, so it belongs to
  // another group. The name with a bare colon at its end does belong.
  for (const std::string& k : {g + ":b", g, g + ":a:b:c", g + ":a:b", g + "x", g + ":"})
    admin.run({"SET", k, "v"});
  auto conn = open();
  auto keys = db::redis_group_keys(*conn, g, 5000);
  ASSERT_TRUE(keys.ok()) << keys.error();
  EXPECT_EQ(*keys, (std::vector<std::string>{g, g + ":", g + ":a:b", g + ":a:b:c", g + ":b"}));

  auto empty = db::redis_group_keys(*conn, unique_name("nothing"), 5000);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // This database is not flushed, so each test that uses it must delete its own keys by name.
  admin.run({"DEL", g + ":b", g, g + ":a:b:c", g + ":a:b", g + "x", g + ":"});
}

// The exact key and 5000 scanned ones: the list is cut to 5000 before it is
// sorted, so the exact key stays and one scanned key goes.
TEST(RedisGroupKeys, FiveThousandAndOneCandidates) {
  const std::string g = unique_name("big");
  RedisAdmin admin;
  std::vector<std::vector<std::string>> sets{{"SET", g, "v"}};
  for (int i = 0; i < 5000; ++i) sets.push_back({"SET", g + ":" + std::to_string(i), "v"});
  admin.run_all(sets);
  auto conn = open();
  auto keys = db::redis_group_keys(*conn, g, 5000);
  ASSERT_TRUE(keys.ok()) << keys.error();
  EXPECT_EQ(keys->size(), 5000u);
  // The exact key is a prefix of every scanned one, so it sorts first.
  EXPECT_EQ(keys->front(), g);
  EXPECT_TRUE(std::is_sorted(keys->begin(), keys->end()));

  auto page = db::redis_table_page(redis_config(), "0", g, 0, 10, std::nullopt, std::nullopt);
  ASSERT_TRUE(page.ok()) << page.error();
  // The row count is that of the cut list, 5000 rather than 5001, while the page itself holds only
  // the ten rows asked for.
  EXPECT_EQ(page->row_count, 5000u);
  EXPECT_EQ(page->rows.size(), 10u);
  EXPECT_EQ(page->rows[0][0], g);

  std::vector<std::vector<std::string>> dels;
  // Element 1 of each SET command is its key, so the same list drives the removal.
  for (const auto& s : sets) dels.push_back({"DEL", s[1]});
  admin.run_all(dels);
}

TEST(RedisKeyRows, EveryTypeAndItsValue) {
  const std::string g = unique_name("rows");
  RedisAdmin admin;
  admin.run({"SET", g + ":str", "text", "EX", "1000"});
  admin.run({"HSET", g + ":hash", "f1", "v1", "f2", "v2"});
  std::vector<std::string> rpush{"RPUSH", g + ":list"};
  // 2500 elements are more than a row shows, which makes the cut to 1000 visible below.
  for (int i = 0; i < 2500; ++i) rpush.push_back(std::to_string(i));
  admin.run(rpush);
  admin.run({"SADD", g + ":set", "m"});
  admin.run({"ZADD", g + ":zset", "1.5", "a", "+inf", "top", "-inf", "bottom", "2", "b"});
  admin.run({"XADD", g + ":stream", "*", "f", "v"});

  auto conn = open();
  auto keys = db::redis_group_keys(*conn, g, 5000);
  ASSERT_TRUE(keys.ok());
  auto rows = db::redis_key_rows(*conn, *keys);
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 6u);
  std::map<std::string, db::RedisKeyRow> by_key;
  // Drops the group name and its colon, leaving "str" or "hash". A key equal to the bare group
  // name would make substr throw, so this test must not create one.
  for (auto& r : *rows) by_key[r.key.substr(g.size() + 1)] = r;

  EXPECT_EQ(by_key["str"].type, "string");
  // Set to expire in 1000 seconds; the margin allows for the time the test has taken so far.
  EXPECT_GT(by_key["str"].ttl, 990);
  EXPECT_EQ(by_key["str"].value, "text");
  EXPECT_EQ(by_key["hash"].type, "hash");
  // Redis answers -1 for a key that has no expiry.
  EXPECT_EQ(by_key["hash"].ttl, -1);
  EXPECT_EQ(by_key["hash"].value, Json::parse(R"({"f1":"v1","f2":"v2"})"));
  ASSERT_EQ(by_key["list"].value.size(), 1000u);
  // The cut keeps the head of the list, elements 0 to 999, each as a string even when it looks
  // like a number.
  EXPECT_EQ(by_key["list"].value[0], "0");
  EXPECT_EQ(by_key["list"].value[999], "999");
  EXPECT_EQ(by_key["set"].value, Json::parse(R"(["m"])"));
  // Comparing the text also checks the ascending score order and that 2 is written as 2.0. JSON
  // has no infinity, so both infinite scores become null.
  EXPECT_EQ(to_compact(by_key["zset"].value),
            R"([{"member":"bottom","score":null},{"member":"a","score":1.5},)"
            R"({"member":"b","score":2.0},{"member":"top","score":null}])");
  EXPECT_EQ(by_key["stream"].type, "stream");
  // A type without a reader still gets its row, with a placeholder in place of the value.
  EXPECT_EQ(by_key["stream"].value, "(unsupported type: stream)");

  // The same through one key at a time.
  auto one = db::redis_key_row(*conn, g + ":hash");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->value, by_key["hash"].value);
  auto fetched = db::redis_fetch_value(*conn, g + ":list", "list");
  EXPECT_EQ(fetched->size(), 1000u);

  // A key that is gone by the time it is read.
  auto gone = db::redis_key_row(*conn, g + ":gone");
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->type, "none");
  // Redis answers -2 for a key that does not exist. A key that vanishes between the scan and the
  // read is therefore a row with a null value, not a failure.
  EXPECT_EQ(gone->ttl, -2);
  EXPECT_TRUE(gone->value.is_null());
  EXPECT_TRUE(db::redis_fetch_value(*conn, g + ":gone", "string")->is_null());

  // A value that is not text fails the whole reading.
  admin.run({"SET", g + ":zz", std::string("\xC3\x28", 2)});
  // The keys are listed again because the earlier list predates the new one.
  keys = db::redis_group_keys(*conn, g, 5000);
  auto failed = db::redis_key_rows(*conn, *keys);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("UTF-8"), std::string::npos) << failed.error();
  auto page = db::redis_table_page(redis_config(), "0", g, 0, 50, std::nullopt, std::nullopt);
  ASSERT_FALSE(page.ok());
  // The page passes on the error of the row reading unchanged.
  EXPECT_EQ(page.error(), failed.error());

  // A key whose type changed under the reader: the value command's error.
  auto wrong = db::redis_fetch_value(*conn, g + ":hash", "list");
  ASSERT_FALSE(wrong.ok());
  EXPECT_TRUE(wrong.error().starts_with("WRONGTYPE")) << wrong.error();

  admin.run({"DEL", g + ":str", g + ":hash", g + ":list", g + ":set", g + ":zset", g + ":stream",
             g + ":zz"});
}

TEST(RedisTablePage, StableSortsAndPaging) {
  const std::string g = unique_name("page");
  RedisAdmin admin;
  // Three keys share a time to live (one expiry instant, far from a
  // rounding edge of TTL); the sort keeps them in key order both ways.
  const Json now = admin.run({"TIME"});
  // TIME gives seconds and microseconds; PEXPIREAT wants milliseconds. For 1700000000 and 250000
  // this is 1700000000250 plus 5000000, an instant 5000 seconds ahead. Taking the server's clock
  // keeps a different local clock from mattering.
  const std::string at = std::to_string(std::stoll(now[0].get<std::string>()) * 1000 +
                                        std::stoll(now[1].get<std::string>()) / 1000 + 5000000);
  for (const char* k : {":c", ":a", ":e"}) {
    admin.run({"SET", g + k, "1"});
    admin.run({"PEXPIREAT", g + k, at});
  }
  admin.run({"SET", g + ":b", "1"});
  admin.run({"RPUSH", g + ":d", "x"});
  admin.run({"HSET", g, "f", "v"});
  const auto config = redis_config();

  // Returns the key column without the group name, so the exact key appears as an empty string.
  // The row count must be 6 on each call, even for pages that hold fewer rows or none.
  auto keys_of = [&](const std::optional<std::string>& col, const std::optional<std::string>& dir,
                     std::int64_t page = 0, std::int64_t size = 50) {
    auto p = db::redis_table_page(config, "0", g, page, size, col, dir);
    EXPECT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->columns, (std::vector<std::string>{"key", "type", "ttl", "value"}));
    EXPECT_EQ(p->row_count, 6u);
    std::vector<std::string> ks;
    for (const auto& row : p->rows) ks.push_back(row[0].get<std::string>().substr(g.size()));
    return ks;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(keys_of(std::nullopt, std::nullopt), (V{"", ":a", ":b", ":c", ":d", ":e"}));
  // An empty column name means no sort at all, so the direction has no effect either.
  EXPECT_EQ(keys_of("", "desc"), (V{"", ":a", ":b", ":c", ":d", ":e"}));
  EXPECT_EQ(keys_of("key", "DESC"), (V{":e", ":d", ":c", ":b", ":a", ""}));
  // Values are not compared: four keys hold the same value, and a stable sort on it would have
  // kept them in ascending key order. The column falls back to the key.
  EXPECT_EQ(keys_of("value", "Desc"), (V{":e", ":d", ":c", ":b", ":a", ""}));
  // Descending order does not reverse ties: the three expiring keys come first in key order, then
  // the three with -1, also in key order.
  EXPECT_EQ(keys_of("ttl", "desc"), (V{":a", ":c", ":e", "", ":b", ":d"}));
  EXPECT_EQ(keys_of("ttl", "asc"), (V{"", ":b", ":d", ":a", ":c", ":e"}));
  // Only the exact word desc, in whatever letter case, sorts downwards; a longer word or a leading
  // space leaves the order ascending.
  EXPECT_EQ(keys_of("ttl", "descending"), (V{"", ":b", ":d", ":a", ":c", ":e"}));
  EXPECT_EQ(keys_of("ttl", " desc"), (V{"", ":b", ":d", ":a", ":c", ":e"}));
  EXPECT_EQ(keys_of("type", std::nullopt), (V{"", ":d", ":a", ":b", ":c", ":e"}));
  EXPECT_EQ(keys_of("type", "desc"), (V{":a", ":b", ":c", ":e", ":d", ""}));
  EXPECT_EQ(keys_of("TTL", "desc"), (V{":e", ":d", ":c", ":b", ":a", ""}));  // exact names only

  // Pages count from zero, so page 1 of size 4 starts at the fifth of the six keys. A page past
  // the end is empty, a negative page acts as the first, and a size of zero or less gives no rows.
  EXPECT_EQ(keys_of("key", std::nullopt, 1, 4), (V{":d", ":e"}));
  EXPECT_EQ(keys_of("key", std::nullopt, 2, 4), V{});
  EXPECT_EQ(keys_of("key", std::nullopt, -1, 4), (V{"", ":a", ":b", ":c"}));
  EXPECT_EQ(keys_of("key", std::nullopt, 0, 0), V{});
  EXPECT_EQ(keys_of("key", std::nullopt, 0, -3), V{});

  auto page = db::redis_table_page(config, "0", g, 0, 1, "type", std::nullopt);
  ASSERT_TRUE(page.ok());
  // The hash sorts first by type. Its value stays a JSON object inside the row rather than
  // becoming a string.
  EXPECT_EQ(to_compact(page->rows[0]), "[\"" + g + "\",\"hash\",-1,{\"f\":\"v\"}]");
  admin.run({"DEL", g, g + ":a", g + ":b", g + ":c", g + ":d", g + ":e"});
}

TEST(RedisTablePage, DatabaseArgumentAndConnectionFailure) {
  const std::string g = unique_name("pagedb");
  RedisAdmin three(3);
  // The key exists only in database 3, so the row count tells which database was read: 1 for the
  // argument's or settings' 3, and 0 where " 3" is not taken as a number and the settings' 0
  // applies.
  three.run({"SET", g + ":1", "x"});
  auto config = redis_config("0");
  EXPECT_EQ(db::redis_table_page(config, "3", g, 0, 10, std::nullopt, std::nullopt)->row_count, 1u);
  EXPECT_EQ(db::redis_table_page(config, "+3", g, 0, 10, std::nullopt, std::nullopt)->row_count,
            1u);
  EXPECT_EQ(db::redis_table_page(config, " 3", g, 0, 10, std::nullopt, std::nullopt)->row_count,
            0u);
  EXPECT_EQ(
      db::redis_table_page(redis_config("3"), "x", g, 0, 10, std::nullopt, std::nullopt)->row_count,
      1u);
  auto negative = db::redis_table_page(config, "-1", g, 0, 10, std::nullopt, std::nullopt);
  EXPECT_EQ(negative.error(), "Redis connection failed: ERR DB index is out of range");
  three.run({"DEL", g + ":1"});
}

}  // namespace
}  // namespace dovra
