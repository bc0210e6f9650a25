#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/redis/redis_connection.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace dovra::db {

// The entries of a list or sorted set that a key's row holds (the first
// ones): an edit of the row must never replace a longer value with them.
inline constexpr std::size_t kShownEntries = 1000;

// One key of a key group as its table page shows it.
struct RedisKeyRow {
  std::string key;
  std::string type;      // as TYPE answers: "string", "hash", ..., "none"
  std::int64_t ttl = 0;  // as TTL answers: seconds left, or the server's negative codes
  Json value;
};

// The keys of group `group`: the key named exactly so when it exists, then
// the keys matching "group:*" from a scan (the name is not escaped for the
// glob), each once, at most `limit`, sorted by bytes.
Result<std::vector<std::string>> redis_group_keys(RedisConnection& connection,
                                                  const std::string& group, std::size_t limit);

// The rows of `keys`, in their order: type, time to live and value of each.
// The reads are pipelined (all TYPE and TTL commands of a batch of keys go
// out together, then their value commands), which gives the rows and the
// first failure that reading key by key would give, in a few round trips
// instead of three per key. The first failing command, or a reply that is
// not UTF-8 text where text is due, fails the whole reading.
Result<std::vector<RedisKeyRow>> redis_key_rows(RedisConnection& connection,
                                                const std::vector<std::string>& keys);

// One key's row (TYPE, TTL, then its value).
Result<RedisKeyRow> redis_key_row(RedisConnection& connection, const std::string& key);

// A key's value by its type: string -> text (null once the key is gone);
// hash -> object of texts; list -> its first 1000 elements; set -> every
// member; zset -> the first 1000 {"member", "score"} objects, lowest score
// first, a score that is not a number giving 0 and an infinite one null;
// none -> null; any other type -> "(unsupported type: TYPE)".
Result<Json> redis_fetch_value(RedisConnection& connection, const std::string& key,
                               const std::string& type);

}  // namespace dovra::db
