#pragma once

#include "db/redis/redis_reply.hpp"
#include "base/json.hpp"

namespace dovra::db {

// The JSON form of one reply, as the "result" cell of a Redis command line
// shows it. Never fails: bytes that are not UTF-8 are replaced (U+FFFD),
// non-finite doubles become null, big numbers stay exact as text, map keys
// that are not strings become their compact JSON text, and the kinds that
// carry no value of their own (attributes, pushes, errors inside a reply)
// become null.
Json redis_value_to_json(const RedisValue& value);

}  // namespace dovra::db
