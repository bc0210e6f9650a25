// The pure text rules of the Redis side: the command-line tokenizer, the
// database index of the settings, key groups, argument texts and the JSON
// forms of sorted sets.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "db/redis/redis_connection.hpp"
#include "db/redis/redis_edit.hpp"
#include "db/redis/redis_keys.hpp"
#include "db/redis/redis_tokenizer.hpp"
#include "base/utf8.hpp"

namespace dovra::db {
namespace {

using Tokens = std::vector<std::string>;

// Quotes switch grouping on and off inside a token and are dropped, so pre'fix 'post becomes
// "prefix post" and 'it''s' becomes "its".
TEST(RedisTokenize, QuotesSpacesAndJoinedPieces) {
  struct Case {
    std::string line;
    Tokens tokens;
  };
  // Edge cases to keep: empty quotes yield no token at all, an unclosed quote runs to the end of
  // the line, a backslash is an ordinary character, and one kind of quote is plain text inside the
  // other. Unicode spaces separate tokens only outside quotes.
  const Case cases[] = {
      {"SET k 'hello world'", {"SET", "k", "hello world"}},
      {"SET k \"hello world\"", {"SET", "k", "hello world"}},
      {"SET k 'it''s'", {"SET", "k", "its"}},
      {"SET k ''", {"SET", "k"}},
      {"SET k 'a b", {"SET", "k", "a b"}},
      {"SET k \"a 'b' \\n\"", {"SET", "k", "a 'b' \\n"}},
      {"SET k 'say \"hi\"'", {"SET", "k", "say \"hi\""}},
      {"SET pre'fix 'post", {"SET", "prefix post"}},
      {"a\"b\"c 'd'e", {"abc", "de"}},
      {"  GET   k  ", {"GET", "k"}},
      {"GET\tk\x0Bv\x0C", {"GET", "k", "v"}},
      {"SET\u3000k\u00A0v\u2003w\u205Fx\u0085y\u1680z\u2028a\u2029b\u202Fc",
       {"SET", "k", "v", "w", "x", "y", "z", "a", "b", "c"}},
      {"SET k \u00E9t\u00E9", {"SET", "k", "\u00E9t\u00E9"}},
      {"\"\"", {}},
      {"''  \"\"", {}},
      {"", {}},
      {"'a  b'", {"a  b"}},
      {"SET k '\u3000'", {"SET", "k", "\u3000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(redis_tokenize(c.line), c.tokens) << c.line;
}

// Only the ends are trimmed: the space inside "GET a" stays, and text made of spaces alone becomes
// empty.
TEST(RedisTokenize, TrimUsesTheSameUnicodeSpaceSet) {
  EXPECT_EQ(trim_unicode_space("\u3000 \tGET a\r\u00A0"), "GET a");
  EXPECT_EQ(trim_unicode_space(" \u2028 "), "");
  EXPECT_EQ(trim_unicode_space("x"), "x");
  // U+200B (zero width space) is not White_Space.
  EXPECT_EQ(trim_unicode_space("\u200Bx\u200B"), "\u200Bx\u200B");
}

// Surrounding space and a leading plus are accepted, then the rest must be digits. Other text, a
// negative number or one too large for 64 signed bits gives 0, so " 3 " is 3 but "3 4" is 0.
TEST(RedisDbIndex, FromTheSettingsDatabaseText) {
  struct Case {
    std::string database;
    std::int64_t index;
  };
  const Case cases[] = {
      {"3", 3},
      {" 3 ", 3},
      {"\u3000"
       "7\t",
       7},
      {"+5", 5},
      {"-1", 0},
      {"", 0},
      {"abc", 0},
      {"12345678901234567890", 0},
      {"0", 0},
      {"+", 0},
      {"-", 0},
      {"3a", 0},
      {"3 4", 0},
      {"9223372036854775807", 9223372036854775807},
      {"00012", 12},
  };
  for (const auto& c : cases) {
    models::ConnectionConfig config;
    config.database = c.database;
    // The quotes in the message make leading and trailing spaces visible when a case fails.
    EXPECT_EQ(redis_db_index(config), c.index) << "'" << c.database << "'";
  }
}

// Unlike the settings text, the argument is not trimmed and may be negative: " 3" falls back to
// the configured 4, while "-1" is passed through as -1.
TEST(RedisDbIndex, ACommandsDatabaseArgumentWinsOnlyAsAPlainNumber) {
  models::ConnectionConfig config;
  config.database = "4";
  EXPECT_EQ(redis_index_for("3", config), 3);
  EXPECT_EQ(redis_index_for("+3", config), 3);
  EXPECT_EQ(redis_index_for("-1", config), -1);
  EXPECT_EQ(redis_index_for(" 3", config), 4);
  EXPECT_EQ(redis_index_for("db3", config), 4);
  EXPECT_EQ(redis_index_for("", config), 4);
  // Both ends of the signed 64-bit range matter: the smallest value is still taken, and one step
  // past either end falls back to 4.
  EXPECT_EQ(redis_index_for("-9223372036854775808", config), INT64_MIN);
  EXPECT_EQ(redis_index_for("9223372036854775808", config), 4);
  EXPECT_EQ(redis_index_for("-9223372036854775809", config), 4);
}

TEST(RedisConnectionInfo, EmptyUserAndPasswordAreLeftOut) {
  models::ConnectionConfig config;
  config.host = "cache.local";
  config.port = 6380;
  config.password = "pw";
  // The index comes from the second argument, not from the config, whose database text is left
  // unset here.
  auto info = redis_connection_info(config, 2);
  EXPECT_EQ(info.host, "cache.local");
  EXPECT_EQ(info.port, 6380);
  EXPECT_EQ(info.db, 2);
  EXPECT_FALSE(info.username.has_value());
  EXPECT_EQ(info.password, "pw");
  config.username = "app";
  config.password = "";
  info = redis_connection_info(config, 0);
  EXPECT_EQ(info.username, "app");
  // An empty password must become an absent one, not a present empty string.
  EXPECT_FALSE(info.password.has_value());
}

TEST(RedisKeyGroup, TextBeforeTheFirstColon) {
  EXPECT_EQ(redis_key_group("user:42:name"), "user");
  EXPECT_EQ(redis_key_group("user:1"), "user");
  EXPECT_EQ(redis_key_group("plain"), "plain");
  // A colon at the very start leaves no text before it, so the whole key is its own group, as with
  // a key that has no colon.
  EXPECT_EQ(redis_key_group(":tmp:1"), ":tmp:1");
  EXPECT_EQ(redis_key_group(":tmp"), ":tmp");
  EXPECT_EQ(redis_key_group("a:"), "a");
  EXPECT_EQ(redis_key_group(""), "");
}

TEST(RedisArgumentText, ScalarsPlainOthersCompactJson) {
  // Null and the empty string give the same text, so the two can't be told apart afterwards.
  EXPECT_EQ(json_scalar_to_redis_string(nullptr), "");
  EXPECT_EQ(json_scalar_to_redis_string("hello"), "hello");
  EXPECT_EQ(json_scalar_to_redis_string(""), "");
  EXPECT_EQ(json_scalar_to_redis_string(42), "42");
  EXPECT_EQ(json_scalar_to_redis_string(-1.5), "-1.5");
  EXPECT_EQ(json_scalar_to_redis_string(true), "true");
  EXPECT_EQ(json_scalar_to_redis_string(Json::parse("[1, 2]")), "[1,2]");
  // The spaces go, but "x" stays before "a": members keep their order and are not sorted.
  EXPECT_EQ(json_scalar_to_redis_string(Json::parse(R"({"x": 1, "a": [true]})")),
            R"({"x":1,"a":[true]})");
}

TEST(RedisZsetValue, BothFormsAndEveryRefusal) {
  // In the array form the order of the fields doesn't matter and an unknown field such as "x" is
  // ignored.
  auto pairs = redis_parse_zset_value(
      Json::parse(R"([{"member":"a","score":1},{"score":2.5,"member":"b","x":0}])"));
  ASSERT_TRUE(pairs.ok()) << pairs.error();
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::string, double>>{{"a", 1.0}, {"b", 2.5}}));
  pairs = redis_parse_zset_value(Json::parse(R"({"z": 3, "a": -1.25})"));
  ASSERT_TRUE(pairs.ok()) << pairs.error();
  // The object form keeps the order of the text, so "z" comes before "a"; pairs are sorted neither
  // by member nor by score.
  EXPECT_EQ(*pairs, (std::vector<std::pair<std::string, double>>{{"z", 3.0}, {"a", -1.25}}));
  // An empty array is a valid value with no pairs, not an error.
  EXPECT_TRUE(redis_parse_zset_value(Json::array())->empty());

  struct Case {
    const char* json;
    const char* error;
  };
  // One bad entry refuses the whole value, even after a good one, and a score given as the text
  // "1" is not converted.
  const Case cases[] = {
      {R"([{"member":"a","score":1},{"member":"b"}])", "Each zset entry needs a numeric \"score\""},
      {R"([{"member":"a","score":"1"}])", "Each zset entry needs a numeric \"score\""},
      {R"([{"score":1}])", "Each zset entry needs a \"member\" string"},
      {R"([{"member":1,"score":1}])", "Each zset entry needs a \"member\" string"},
      {R"(["a"])", "Each zset entry needs a \"member\" string"},
      // The member test comes first.
      {R"([{"member":null}])", "Each zset entry needs a \"member\" string"},
      {R"({"a":"1"})", "Score for \"a\" must be a number"},
      {R"({"a":null})", "Score for \"a\" must be a number"},
      {R"("a")", "Expected a JSON array of {member, score} or an object of member: score"},
      {R"(5)", "Expected a JSON array of {member, score} or an object of member: score"},
      {R"(null)", "Expected a JSON array of {member, score} or an object of member: score"},
  };
  for (const auto& c : cases) {
    auto r = redis_parse_zset_value(Json::parse(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(Utf8Lossy, MaximalSubpartsBecomeOneReplacementEach) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The UTF-8 bytes of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  // Bytes that begin a valid sequence and are then cut short count as one unit: E2 82 gives one
  // replacement. A byte that can't continue the sequence starts afresh: after ED, A0 is out of
  // range, so ED, A0 and 80 give three.
  const Case cases[] = {
      {"hi\xFF", "hi" + r},
      {"\xE2\x82", r},  // truncated three-byte sequence
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},                  // truncated four-byte sequence
      {"\xC0\xAF", r + r},                  // overlong: each byte alone
      {"\xED\xA0\x80", r + r + r},          // surrogate: E0..9F is the limit after ED
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"a\x80"
       "b",
       "a" + r + "b"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},  // the euro sign, untouched
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"", ""},
  };
  // The cases hold std::string with an explicit length where needed, so the NUL inside "a\0b" is
  // compared too and doesn't end the text.
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text);
}

}  // namespace
}  // namespace dovra::db
