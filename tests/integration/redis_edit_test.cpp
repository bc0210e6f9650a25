// Redis edits of a key group's cells and deletions, against the real server.

#include <gtest/gtest.h>

#include "db/redis/redis_edit.hpp"
#include "nosql_test_support.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using namespace testing::nosql;

// Calls made with this config fail as soon as they try to connect, which lets a test tell whether
// a call contacts the server at all and whether connecting comes before other checks.
models::ConnectionConfig unreachable() {
  auto c = redis_config();
  c.port = 1;
  return c;
}

// A ttl edit has no invalid input: a positive JSON integer sets the expiry in seconds, and any
// other text tried here, even text that is not JSON, removes it and still reports one key changed.
TEST(RedisEdit, TtlFieldExpiresOnlyForAPositiveInteger) {
  const std::string k = unique_name("ttl");
  RedisAdmin admin;
  const auto config = redis_config();
  struct Case {
    std::string value_json;
    bool expires;
  };
  // Blanks around the number are accepted, but 60.0 is a fraction type to JSON and "60" a string,
  // so neither counts as an integer. The last value is one more than the largest signed 64-bit
  // integer and must not wrap into some other expiry.
  const Case cases[] = {
      {"60", true},
      {" 60 ", true},
      {"null", false},
      {"0", false},
      {"-5", false},
      {"1.5", false},
      {"\"60\"", false},
      {"abc", false},
      {"", false},
      {"60.0", false},
      {"9223372036854775808", false},
  };
  for (const auto& c : cases) {
    // Each round starts from an expiry of 1000 seconds. A later TTL of at most 60 then proves it
    // was replaced, and -1, Redis's answer for a key without expiry, proves it was removed.
    admin.run({"SET", k, "v", "EX", "1000"});
    auto s = db::redis_update_field(config, "0", k, "ttl", c.value_json);
    ASSERT_TRUE(s.ok()) << c.value_json << ": " << s.error();
    EXPECT_EQ(*s, 1u) << c.value_json;
    const auto ttl = admin.run({"TTL", k}).get<std::int64_t>();
    if (c.expires) {
      // The remaining time shrinks while the test runs, so a range is checked instead of exactly
      // 60.
      EXPECT_GT(ttl, 50) << c.value_json;
      EXPECT_LE(ttl, 60) << c.value_json;
    } else {
      EXPECT_EQ(ttl, -1) << c.value_json;
    }
  }
  admin.run({"DEL", k});
}

TEST(RedisEdit, StringValuesKeepTheirExpiry) {
  const std::string k = unique_name("str");
  RedisAdmin admin;
  const auto config = redis_config();
  admin.run({"SET", k, "old", "EX", "1000"});
  struct Case {
    std::string value_json;
    std::string stored;
  };
  // A JSON string is stored without its quotes and null becomes the empty string. Other values are
  // parsed and written out again in compact form, so spacing and number spelling are not kept:
  // 12.50 is stored as 12.5.
  const Case cases[] = {
      {R"("hello")", "hello"},
      {"42", "42"},
      {"null", ""},
      {"true", "true"},
      {R"( {"x": [1, 2]} )", R"({"x":[1,2]})"},
      {"12.50", "12.5"},
  };
  // The key is not reset between cases, so its one expiry of 1000 seconds has to survive every
  // edit in turn. A plain SET would clear it.
  for (const auto& c : cases) {
    auto s = db::redis_update_field(config, "0", k, "value", c.value_json);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(admin.run({"GET", k}), c.stored) << c.value_json;
    EXPECT_GT(admin.run({"TTL", k}).get<std::int64_t>(), 900) << c.value_json;
  }
  // Unlike a ttl edit, a value edit rejects text that is not JSON. The key must still hold 12.5,
  // left there by the last case above.
  auto bad = db::redis_update_field(config, "0", k, "value", "hello");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Invalid JSON: ")) << bad.error();
  EXPECT_NE(bad.error().find("line 1 column"), std::string::npos) << bad.error();
  EXPECT_EQ(admin.run({"GET", k}), "12.5");

  admin.run({"DEL", k});
}

// A value edit of a key deleted before it was read says it found none and
// never brings the key back, whatever the value's shape.
TEST(RedisEdit, ValueEditOfAGoneKeyFindsNothing) {
  const std::string k = unique_name("gone_value");
  RedisAdmin admin;
  const auto config = redis_config();
  // A missing key has no type to check the value against, so values of different shapes all end
  // the same way: success with a count of 0, not an error.
  for (const char* value_json : {R"("new")", "[1, 2]", R"({"f": 1})", "null"}) {
    auto s = db::redis_update_field(config, "0", k, "value", value_json);
    ASSERT_TRUE(s.ok()) << value_json << ": " << s.error();
    EXPECT_EQ(*s, 0u) << value_json;
    EXPECT_EQ(admin.run({"EXISTS", k}).get<std::int64_t>(), 0) << value_json;
  }
}

// A time-to-live edit of a key deleted meanwhile reaches nothing, says so, and
// never brings the key back.
TEST(RedisEdit, TtlEditOfAGoneKeyFindsNothing) {
  const std::string k = unique_name("gone");
  RedisAdmin admin;
  const auto config = redis_config();
  // The two values cover both directions of a ttl edit, setting an expiry and removing one.
  for (const char* value_json : {"60", "null"}) {
    auto s = db::redis_update_field(config, "0", k, "ttl", value_json);
    ASSERT_TRUE(s.ok()) << value_json << ": " << s.error();
    EXPECT_EQ(*s, 0u) << value_json;
    EXPECT_EQ(admin.run({"EXISTS", k}).get<std::int64_t>(), 0) << value_json;
  }
}

TEST(RedisEdit, CollectionsAreReplacedAndTheirExpiryRestored) {
  const std::string g = unique_name("coll");
  RedisAdmin admin;
  const auto config = redis_config();

  admin.run({"RPUSH", g + ":list", "old"});
  admin.run({"EXPIRE", g + ":list", "100"});
  ASSERT_TRUE(
      db::redis_update_field(config, "0", g + ":list", "value", R"([1, "a", null, true, {"x":1}])")
          .ok());
  // Each element is turned into text by the same rule as a string key's value: null becomes the
  // empty string and the object its compact JSON. The entry "old" is gone, so the list was
  // replaced and not appended to.
  EXPECT_EQ(admin.run({"LRANGE", g + ":list", "0", "-1"}),
            Json::parse(R"(["1","a","","true","{\"x\":1}"])"));
  // Deleting a key drops its expiry, so a replace has to put the remaining time back. A value
  // between 91 and 100 shows that the old countdown went on.
  const auto ttl = admin.run({"TTL", g + ":list"}).get<std::int64_t>();
  EXPECT_GT(ttl, 90);
  EXPECT_LE(ttl, 100);

  admin.run({"HSET", g + ":hash", "f", "v"});
  ASSERT_TRUE(
      db::redis_update_field(config, "0", g + ":hash", "value", R"({"b": 2, "a": [1,2]})").ok());
  EXPECT_EQ(admin.run({"HGET", g + ":hash", "b"}), "2");
  EXPECT_EQ(admin.run({"HGET", g + ":hash", "a"}), "[1,2]");
  // The count of two shows that the old field f is gone: the object is the whole new hash, not a
  // set of changes merged into it.
  EXPECT_EQ(admin.run({"HLEN", g + ":hash"}), 2);
  EXPECT_EQ(admin.run({"TTL", g + ":hash"}), -1);  // none before, none after

  admin.run({"SADD", g + ":set", "x"});
  // The repeated "p" is stored once, so three elements make a set of two. The empty array that
  // follows removes the key itself, since Redis keeps no empty collections.
  ASSERT_TRUE(db::redis_update_field(config, "0", g + ":set", "value", R"(["p", 2, "p"])").ok());
  EXPECT_EQ(admin.run({"SCARD", g + ":set"}), 2);
  ASSERT_TRUE(db::redis_update_field(config, "0", g + ":set", "value", "[]").ok());
  EXPECT_EQ(admin.run({"EXISTS", g + ":set"}), 0);

  admin.run({"ZADD", g + ":zset", "1", "old"});
  // A sorted set accepts two shapes: an object of member to score, as here, and an array of member
  // and score objects, as below. ZRANGE orders by score, so a with 2.5 comes before b with 3
  // although b was sent first.
  ASSERT_TRUE(
      db::redis_update_field(config, "0", g + ":zset", "value", R"({"b": 3, "a": 2.5})").ok());
  EXPECT_EQ(admin.run({"ZRANGE", g + ":zset", "0", "-1", "WITHSCORES"}),
            Json::parse(R"(["a","2.5","b","3"])"));
  ASSERT_TRUE(
      db::redis_update_field(config, "0", g + ":zset", "value", R"([{"member": "m", "score": -1}])")
          .ok());
  EXPECT_EQ(admin.run({"ZRANGE", g + ":zset", "0", "-1", "WITHSCORES"}),
            Json::parse(R"(["m","-1"])"));

  admin.run({"DEL", g + ":list", g + ":hash", g + ":set", g + ":zset"});
}

// A row shows the first 1,000 entries of a list or sorted set and its edit
// sends what it shows: a longer value is refused whole, one of exactly
// 1,000 entries is still replaced.
TEST(RedisEdit, LongListsAndSortedSetsAreNeverCutToWhatWasShown) {
  const std::string g = unique_name("long");
  RedisAdmin admin;
  const auto config = redis_config();
  struct Case {
    std::string type;
    int entries;
    bool replaced;
  };
  // The pairs sit on both sides of the limit. With 1500 entries the edit carries only 1000, so
  // saving would lose 500; with exactly 1000 it carries everything and is safe to apply.
  for (const Case& c : {Case{"list", 1500, false}, Case{"zset", 1500, false},
                        Case{"list", 1000, true}, Case{"zset", 1000, true}}) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.entries));
    const std::string key = g + ":" + c.type;
    admin.run({"DEL", key});
    Json shown = Json::array();
    std::vector<std::vector<std::string>> fill;
    for (int i = 0; i < c.entries; ++i) {
      const std::string n = std::to_string(i);
      fill.push_back(c.type == "list" ? std::vector<std::string>{"RPUSH", key, n}
                                      : std::vector<std::string>{"ZADD", key, n, "m" + n});
      // The command was already added to fill, so the server gets every entry while shown stops at
      // 1000, as a row does.
      if (i >= 1000) continue;
      const std::string edited = i == 0 ? "edited" : n;
      if (c.type == "list") shown.push_back(edited);
      else shown.push_back({{"member", i == 0 ? edited : "m" + n}, {"score", i}});
    }
    admin.run_all(fill);
    auto s = db::redis_update_field(config, "0", key, "value", to_compact(shown));
    const char* length = c.type == "list" ? "LLEN" : "ZCARD";
    if (c.replaced) {
      ASSERT_TRUE(s.ok()) << s.error();
      // The length stays 1000 for the sorted set too, because "edited" takes the place of m0
      // instead of joining it.
      EXPECT_EQ(admin.run({length, key}), 1000);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), "This " + std::string(c.type == "list" ? "list" : "sorted set") +
                               " holds 1500 entries and only the first 1000 are shown, so saving "
                               "them would drop the rest: nothing was changed. Change it with "
                               "Redis commands in a query tab.");
      EXPECT_EQ(admin.run({length, key}), 1500);
      // The length alone would not reveal an edit written in place, so the first entry is also
      // checked to be the original and not "edited".
      const Json first = c.type == "list" ? admin.run({"LINDEX", key, "0"})
                                          : admin.run({"ZRANGE", key, "0", "0"})[0];
      EXPECT_EQ(first, c.type == "list" ? "0" : "m0");
    }
    admin.run({"DEL", key});
  }
}

// A value of the wrong shape is refused before anything is sent.
// A write refused after the key was deleted must not leave it deleted: an
// account that may delete but not write each collection kind sees its
// replace refused, and the old value, with its expiry, stays.
TEST(RedisEdit, AReplaceThatFailsAfterTheDeleteChangesNothing) {
  RedisAdmin admin;
  const std::string user = unique_name("nowrite");
  const std::string password = unique_name("pw");
  // ACL rules apply from left to right, so +@all has to come before the removals or it would grant
  // those commands again. DEL stays allowed, which is what makes a delete followed by a refused
  // write possible.
  admin.run({"ACL", "SETUSER", user, "on", ">" + password, "~*", "&*", "+@all", "-hset",
             "-rpush", "-sadd", "-zadd"});
  auto config = redis_config();
  config.username = user;
  config.password = password;
  struct Case {
    std::vector<std::string> create;
    std::string value_json;
    std::vector<std::string> read;
    Json before;
  };
  const std::string k = unique_name("atomic");
  const Case cases[] = {
      {{"HSET", k, "f", "old"}, R"({"f": "new"})", {"HGETALL", k}, Json::parse(R"(["f","old"])")},
      {{"RPUSH", k, "old"}, R"(["new"])", {"LRANGE", k, "0", "-1"}, Json::parse(R"(["old"])")},
      {{"SADD", k, "old"}, R"(["new"])", {"SMEMBERS", k}, Json::parse(R"(["old"])")},
      {{"ZADD", k, "1", "old"}, R"([{"member": "new", "score": 2}])", {"ZRANGE", k, "0", "-1"},
       Json::parse(R"(["old"])")},
  };
  for (const auto& c : cases) {
    // All cases share one key with a different type each time, so it is deleted first; otherwise
    // the create command would fail with a wrong type error.
    admin.run({"DEL", k});
    admin.run(c.create);
    admin.run({"EXPIRE", k, "1000"});
    auto s = db::redis_update_field(config, "0", k, "value", c.value_json);
    ASSERT_FALSE(s.ok()) << c.value_json;
    EXPECT_NE(s.error().find("NOPERM"), std::string::npos) << s.error();
    EXPECT_EQ(admin.run(c.read), c.before) << c.value_json;
    // An expiry still above 900 shows that the original key was left alone, since a key created
    // anew would have none.
    EXPECT_GT(admin.run({"TTL", k}).get<std::int64_t>(), 900) << c.value_json;
  }
  admin.run({"DEL", k});
  // ACL users belong to the whole server and not to a connection, so the account would outlive the
  // test.
  admin.run({"ACL", "DELUSER", user});
}

TEST(RedisEdit, WrongShapesChangeNothing) {
  const std::string g = unique_name("shape");
  RedisAdmin admin;
  const auto config = redis_config();
  admin.run({"HSET", g + ":hash", "f", "v"});
  admin.run({"RPUSH", g + ":list", "a"});
  admin.run({"SADD", g + ":set", "a"});
  admin.run({"ZADD", g + ":zset", "1", "a"});
  admin.run({"XADD", g + ":stream", "*", "f", "v"});
  struct Case {
    std::string key;
    std::string value_json;
    std::string error;
  };
  // In the first sorted set case one entry is valid and the second lacks its score: the whole
  // value is refused, with no partial write. A score given as the string "1" is refused as well,
  // not converted.
  const Case cases[] = {
      {g + ":hash", "[1]", "Expected a JSON object for a hash value"},
      {g + ":list", "{}", "Expected a JSON array for a list value"},
      {g + ":set", "\"a\"", "Expected a JSON array for a set value"},
      {g + ":zset", R"([{"member":"a","score":1},{"member":"b"}])",
       "Each zset entry needs a numeric \"score\""},
      {g + ":zset", R"({"a": "1"})", "Score for \"a\" must be a number"},
      {g + ":zset", "5", "Expected a JSON array of {member, score} or an object of member: score"},
      {g + ":stream", "{}", "Editing a Redis 'stream' key isn't supported yet"},
  };
  for (const auto& c : cases) {
    auto s = db::redis_update_field(config, "0", c.key, "value", c.value_json);
    ASSERT_FALSE(s.ok()) << c.key;
    EXPECT_EQ(s.error(), c.error);
  }
  // The collections are read back after all the cases, so a write slipped in by any refused edit
  // of these four keys would show here.
  EXPECT_EQ(admin.run({"HGETALL", g + ":hash"}), Json::parse(R"(["f","v"])"));
  EXPECT_EQ(admin.run({"LRANGE", g + ":list", "0", "-1"}), Json::parse(R"(["a"])"));
  EXPECT_EQ(admin.run({"SMEMBERS", g + ":set"}), Json::parse(R"(["a"])"));
  EXPECT_EQ(admin.run({"ZRANGE", g + ":zset", "0", "-1"}), Json::parse(R"(["a"])"));
  admin.run({"DEL", g + ":hash", g + ":list", g + ":set", g + ":zset", g + ":stream"});
}

TEST(RedisEdit, FieldNamesDatabasesAndFailures) {
  const std::string k = unique_name("field");
  const auto config = redis_config();
  // Field names are matched by exact case: "ttl" is a known field in the tests above, "TTL" is
  // not.
  auto unknown = db::redis_update_field(config, "0", k, "TTL", "5");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown field: TTL");
  // The connection comes first.
  auto down = db::redis_update_field(unreachable(), "0", k, "TTL", "5");
  // Both errors apply to this call, the unknown field and the dead connection, and the connection
  // error is the one reported.
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().starts_with("Redis connection failed: ")) << down.error();

  RedisAdmin three(3);
  three.run({"SET", k, "old"});
  ASSERT_TRUE(db::redis_update_field(config, "3", k, "value", R"("in three")").ok());
  EXPECT_EQ(three.run({"GET", k}), "in three");
  EXPECT_EQ(RedisAdmin(0).run({"EXISTS", k}), 0);
  // A database given with a leading blank is accepted. The config is built with "3" as well, so
  // what this proves is that the edit lands in database 3.
  ASSERT_TRUE(db::redis_update_field(redis_config("3"), " 3", k, "value", R"("again")").ok());
  EXPECT_EQ(three.run({"GET", k}), "again");
  three.run({"DEL", k});
}

TEST(RedisEdit, DeleteKeysCountsWhatWasDeleted) {
  const std::string g = unique_name("del");
  RedisAdmin admin;
  admin.run({"SET", g + ":1", "v"});
  admin.run({"SET", g + ":2", "v"});
  // The count is of keys that existed: three names are passed, one is missing, and the answer is
  // 2. A missing name is not an error.
  auto n = db::redis_delete_keys(redis_config(), "0", {g + ":1", g + ":missing", g + ":2"});
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(admin.run({"EXISTS", g + ":1", g + ":2"}), 0);
  // An empty list never reaches the server.
  auto none = db::redis_delete_keys(unreachable(), "0", {});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, 0u);
  // The same config with one key does fail, which shows that the empty list succeeded above
  // because no connection was tried.
  auto down = db::redis_delete_keys(unreachable(), "0", {g});
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().starts_with("Redis connection failed: "));
}

}  // namespace
}  // namespace dovra
