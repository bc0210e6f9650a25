/*
 * Turns hiredis replies into RedisValue trees that own all their bytes, so they stay valid after
 * the reply is freed. The kind says which field holds the content, and the other fields keep their
 * defaults. The factory functions build the same values without a reply.
 */
#include "db/redis/redis_reply.hpp"

#include <hiredis/hiredis.h>

namespace dovra::db {

RedisValue RedisValue::of_integer(std::int64_t v) {
  RedisValue r;
  r.kind = Kind::integer;
  r.integer = v;
  return r;
}

RedisValue RedisValue::of_bulk(std::string bytes) {
  RedisValue r;
  r.kind = Kind::bulk;
  r.text = std::move(bytes);
  return r;
}

RedisValue RedisValue::of_status(std::string text) {
  RedisValue r;
  r.kind = Kind::status;
  r.text = std::move(text);
  return r;
}

RedisValue RedisValue::of_array(std::vector<RedisValue> elements) {
  RedisValue r;
  r.kind = Kind::array;
  r.elements = std::move(elements);
  return r;
}

// Recurses into nested replies, so the array 1, ["a"] becomes an array value with an integer and
// an array of one bulk string.
RedisValue redis_value_from_reply(const redisReply& reply) {
  RedisValue v;
  // The length sets where the text ends, so zero bytes inside a bulk string are kept. A null
  // pointer is expected to come with length 0.
  auto text = [&] { return std::string(reply.str != nullptr ? reply.str : "", reply.len); };
  auto children = [&] {
    v.elements.reserve(reply.elements);
    for (std::size_t i = 0; i < reply.elements; ++i)
      v.elements.push_back(redis_value_from_reply(*reply.element[i]));
  };
  switch (reply.type) {
    case REDIS_REPLY_INTEGER:
      v.kind = RedisValue::Kind::integer;
      v.integer = reply.integer;
      break;
    case REDIS_REPLY_STRING:
      v.kind = RedisValue::Kind::bulk;
      v.text = text();
      break;
    case REDIS_REPLY_ARRAY:
      v.kind = RedisValue::Kind::array;
      children();
      break;
    case REDIS_REPLY_STATUS:
      v.kind = RedisValue::Kind::status;
      v.text = text();
      break;
    case REDIS_REPLY_ERROR:
      v.kind = RedisValue::Kind::error;
      v.text = text();
      break;
#ifdef REDIS_REPLY_MAP
    // RESP3 kinds, delivered by hiredis 1.0 and later.
    case REDIS_REPLY_MAP:
      // hiredis counts keys and values separately, so a map of two pairs has four elements, copied
      // in flat order.
      v.kind = RedisValue::Kind::map;
      children();
      break;
    case REDIS_REPLY_SET:
      v.kind = RedisValue::Kind::set;
      children();
      break;
    case REDIS_REPLY_ATTR:
      v.kind = RedisValue::Kind::attribute;
      children();
      break;
    case REDIS_REPLY_PUSH:
      v.kind = RedisValue::Kind::push;
      children();
      break;
    case REDIS_REPLY_DOUBLE:
      v.kind = RedisValue::Kind::number;
      v.number = reply.dval;
      break;
    case REDIS_REPLY_BOOL:
      v.kind = RedisValue::Kind::boolean;
      // hiredis delivers a boolean in the integer field, as 0 or 1.
      v.boolean = reply.integer != 0;
      break;
    case REDIS_REPLY_VERB:
      v.kind = RedisValue::Kind::verbatim;
      v.text = text();
      break;
    case REDIS_REPLY_BIGNUM:
      v.kind = RedisValue::Kind::big_number;
      v.text = text();
      break;
#endif
    default:
      // Nil replies land here, and so does any type without a case above, including the RESP3
      // kinds when the hiredis headers do not define them.
      v.kind = RedisValue::Kind::nil;
      break;
  }
  return v;
}

}  // namespace dovra::db
