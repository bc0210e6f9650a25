#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/redis/redis_connection.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::db {

// The text of one command argument: null -> "", a string -> its text, any
// other value -> its compact JSON ([1,2], true, 42, {"x":1}).
std::string json_scalar_to_redis_string(const Json& value);

// A sorted set's entries in their JSON forms: [{"member": "a", "score": 1},
// ...] or {"a": 1, ...}, in order. Scores may be integers or fractions.
Result<std::vector<std::pair<std::string, double>>> redis_parse_zset_value(const Json& value);

// Writes `value` as the new value of `key`, whose type TYPE gave as `type`.
// A string is SET with KEEPTTL. A hash, list, set or zset is replaced: TTL,
// DEL, one HSET/RPUSH/SADD/ZADD with every element (none when the value is
// empty, which leaves the key deleted), then EXPIRE with the old time to
// live when it was positive. The value's shape is checked before anything
// is sent. The SET, or DEL, the write and EXPIRE after the TTL, run in one
// MULTI and EXEC, all or none, and none when a key the connection WATCHes
// changed since.
Status redis_write_value(RedisConnection& connection, const std::string& key,
                         const std::string& type, const Json& value);

// The edit of one cell of a key group's row, on a connection of its own to
// the database `database` selects. Field "ttl": EXPIRE for an integer above
// 0, else PERSIST (null, 0, negatives, fractions, quoted numbers and text
// that is not JSON alike). Field "value": WATCH and TYPE, then `value_json`
// (which must be JSON) written by redis_write_value, which fails with
// nothing changed when another client wrote the key after the WATCH. Any
// other field, compared byte for byte, fails with "Unknown field: {}" once
// the connection is open.
// Answers how many keys the edit found (1, or 0 when the key no longer
// existed, which then stays missing), so an edit of a key deleted meanwhile
// can be told from one that took effect.
Result<std::uint64_t> redis_update_field(const models::ConnectionConfig& config,
                                         const std::string& database, const std::string& key,
                                         const std::string& field, const std::string& value_json);

// One DEL of every key; the number the server deleted. An empty list sends
// nothing and opens no connection.
Result<std::uint64_t> redis_delete_keys(const models::ConnectionConfig& config,
                                        const std::string& database,
                                        const std::vector<std::string>& keys);

}  // namespace dovra::db
