#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct redisReply;

namespace dovra::db {

// One reply of a Redis server, of any kind the protocol has. The connections
// speak RESP2, so in practice only nil, integers, bulk strings, arrays,
// statuses and errors arrive; the other kinds exist so that a reply is
// described the same way whatever the client library delivers.
struct RedisValue {
  enum class Kind {
    nil,
    integer,
    bulk,  // bytes, not necessarily UTF-8
    array,
    set,
    status,  // a simple string such as "OK" or "PONG"
    map,     // elements hold key, value, key, value, ...
    number,  // a double
    boolean,
    verbatim,    // text holds the text without its format marker
    big_number,  // text holds the decimal digits, with "-" when negative
    attribute,
    push,
    error,  // an error carried inside a reply; text holds the message
  };

  Kind kind = Kind::nil;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  std::string text;
  std::vector<RedisValue> elements;

  static RedisValue of_integer(std::int64_t v);
  static RedisValue of_bulk(std::string bytes);
  static RedisValue of_status(std::string text);
  static RedisValue of_array(std::vector<RedisValue> elements);
};

// A deep copy of the client library's reply.
RedisValue redis_value_from_reply(const redisReply& reply);

}  // namespace dovra::db
