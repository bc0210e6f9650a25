// Every kind of Redis reply through redis_value_to_json.

#include <gtest/gtest.h>

#include <hiredis/hiredis.h>

#include <cmath>
#include <limits>

#include "db/redis/redis_reply.hpp"
#include "db/redis/redis_value_codec.hpp"

namespace dovra::db {
namespace {

using Kind = RedisValue::Kind;

// Builds the kinds that carry only elements, or nothing at all. For a map the elements are one
// flat list in which keys and values alternate.
RedisValue of(Kind kind, std::vector<RedisValue> elements = {}) {
  RedisValue v;
  v.kind = kind;
  v.elements = std::move(elements);
  return v;
}
// For kinds whose content is text, including big numbers, which stay as digits.
RedisValue text_of(Kind kind, std::string text) {
  RedisValue v;
  v.kind = kind;
  v.text = std::move(text);
  return v;
}
RedisValue number(double d) {
  RedisValue v;
  v.kind = Kind::number;
  v.number = d;
  return v;
}

// Each reply is turned into JSON and compared as compact text, so member order and the difference
// between 1 and "1" show up.
TEST(RedisValueCodec, EveryReplyKind) {
  RedisValue yes;
  yes.kind = Kind::boolean;
  yes.boolean = true;
  struct Case {
    const char* what;
    RedisValue value;
    const char* json;
  };
  // Map keys become text: nil gives "null" and the array 1, 2 gives "[1,2]". With a repeated key
  // the last value wins but the first position stays, so a=1, b=2, a=3 gives {"a":3,"b":2}. JSON
  // has no infinity or NaN, so those doubles become null, and an error inside an array becomes
  // null without disturbing its neighbours.
  const Case cases[] = {
      {"nil", of(Kind::nil), "null"},
      {"integer", RedisValue::of_integer(-5), "-5"},
      {"largest integer", RedisValue::of_integer(9223372036854775807), "9223372036854775807"},
      {"empty bulk", RedisValue::of_bulk(""), R"("")"},
      {"bulk", RedisValue::of_bulk("1"), R"("1")"},
      {"bulk not UTF-8", RedisValue::of_bulk("hi\xFF"), "\"hi\xEF\xBF\xBD\""},
      {"empty array", RedisValue::of_array({}), "[]"},
      {"array",
       RedisValue::of_array({of(Kind::nil), RedisValue::of_integer(1), RedisValue::of_bulk("a")}),
       R"([null,1,"a"])"},
      {"nested arrays",
       RedisValue::of_array(
           {RedisValue::of_array({RedisValue::of_integer(1)}), RedisValue::of_array({})}),
       "[[1],[]]"},
      {"set", of(Kind::set, {RedisValue::of_bulk("x"), RedisValue::of_bulk("y")}), R"(["x","y"])"},
      {"status OK", RedisValue::of_status("OK"), R"("OK")"},
      {"status", RedisValue::of_status("PONG"), R"("PONG")"},
      {"map with an integer key",
       of(Kind::map, {RedisValue::of_integer(1), RedisValue::of_bulk("x")}), R"({"1":"x"})"},
      {"map keys of every kind",
       of(Kind::map,
          {of(Kind::nil), RedisValue::of_integer(1),
           RedisValue::of_array({RedisValue::of_integer(1), RedisValue::of_integer(2)}),
           RedisValue::of_integer(2), RedisValue::of_status("s"), RedisValue::of_integer(3)}),
       R"({"null":1,"[1,2]":2,"s":3})"},
      {"map with a repeated key",
       of(Kind::map,
          {RedisValue::of_bulk("a"), RedisValue::of_integer(1), RedisValue::of_bulk("b"),
           RedisValue::of_integer(2), RedisValue::of_bulk("a"), RedisValue::of_integer(3)}),
       R"({"a":3,"b":2})"},
      {"double", number(1.5), "1.5"},
      {"infinite double", number(std::numeric_limits<double>::infinity()), "null"},
      {"negative infinite double", number(-std::numeric_limits<double>::infinity()), "null"},
      {"NaN", number(std::nan("")), "null"},
      {"boolean", yes, "true"},
      {"verbatim", text_of(Kind::verbatim, "some text"), R"("some text")"},
      {"big number", text_of(Kind::big_number, "-1234567890123456789012345678901234567890"),
       R"("-1234567890123456789012345678901234567890")"},
      {"attribute", of(Kind::attribute, {RedisValue::of_bulk("k"), RedisValue::of_bulk("v")}),
       "null"},
      {"push", of(Kind::push, {RedisValue::of_bulk("message")}), "null"},
      {"error inside an array",
       RedisValue::of_array(
           {RedisValue::of_integer(1), text_of(Kind::error, "ERR x"), RedisValue::of_integer(3)}),
       "[1,null,3]"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_compact(redis_value_to_json(c.value)), c.json) << c.what;
}

// The copy out of the client library keeps bytes (NUL included), nesting
// and kinds.
TEST(RedisValueCodec, ReadsTheClientLibrarysReplies) {
  // The empty braces zero the whole struct, so each reply needs only its type and the fields that
  // belong to it.
  redisReply bulk{};
  bulk.type = REDIS_REPLY_STRING;
  // There is no terminating NUL and one in the middle, so the copy must go by len: stopping at the
  // first NUL would keep just "a".
  char bytes[] = {'a', '\0', 'b'};
  bulk.str = bytes;
  bulk.len = 3;
  redisReply integer{};
  integer.type = REDIS_REPLY_INTEGER;
  integer.integer = -7;
  redisReply nil{};
  nil.type = REDIS_REPLY_NIL;
  redisReply status{};
  status.type = REDIS_REPLY_STATUS;
  char ok[] = "OK";
  status.str = ok;
  status.len = 2;
  redisReply error{};
  error.type = REDIS_REPLY_ERROR;
  char e[] = "ERR boom";
  error.str = e;
  error.len = 8;
  // These point at locals of this test, so nothing here is passed to the client library to be
  // freed.
  redisReply* children[] = {&bulk, &integer, &nil, &status, &error};
  redisReply array{};
  array.type = REDIS_REPLY_ARRAY;
  // Must match the length of children, since a C array of pointers doesn't carry its own size.
  array.elements = 5;
  array.element = children;

  const RedisValue v = redis_value_from_reply(array);
  ASSERT_EQ(v.kind, Kind::array);
  ASSERT_EQ(v.elements.size(), 5u);
  EXPECT_EQ(v.elements[0].text, std::string("a\0b", 3));
  // The copy keeps the error as an error; it turns into null only in the JSON step below.
  EXPECT_EQ(v.elements[4].kind, Kind::error);
  EXPECT_EQ(to_compact(redis_value_to_json(v)), "[\"a\\u0000b\",-7,null,\"OK\",null]");
}

}  // namespace
}  // namespace dovra::db
