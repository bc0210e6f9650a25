/*
 * Asks a Redis server which databases and keys it has and shapes the answers for a tree of
 * databases and key groups. redis_key_groups scans a bounded number of keys through
 * redis_scan_keys and reduces each to its group with redis_key_group. The functions that take a
 * config open a connection themselves, while redis_scan_keys works on the caller's.
 */
#include "db/redis/redis_keys.hpp"

#include <hiredis/hiredis.h>

#include <algorithm>

namespace dovra::db {

Result<std::int64_t> redis_database_count(const models::ConnectionConfig& config) {
  auto connection = redis_connection(config, 0);
  if (!connection) return std::move(connection).take_error();
  auto reply = (*connection)->command({"CONFIG", "GET", "databases"});
  if (!reply) return std::move(reply).take_error();
  auto entries = reply_texts(**reply);
  if (!entries) return std::move(entries).take_error();
  // The answer is the setting's name followed by its value, such as "databases", "16", so the
  // count is the second text.
  if (entries->size() < 2) return err("CONFIG GET databases gave no count");
  auto n = parse_decimal_i64((*entries)[1]);
  if (!n) return err("CONFIG GET databases gave no count");
  return *n;
}

std::vector<std::string> redis_databases(const models::ConnectionConfig& config) {
  // The server may report any count up to 2^31 - 1; the tree lists at most
  // this many names rather than building a list the page cannot show.
  constexpr std::int64_t kMostListed = 65536;
  auto count = redis_database_count(config);
  // A failed count becomes 1 and so lists just "0"; a negative one runs the loop no times.
  const std::int64_t n = std::min(count ? *count : 1, kMostListed);
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < n; ++i) names.push_back(std::to_string(i));
  return names;
}

Result<std::vector<std::string>> redis_scan_keys(RedisConnection& connection,
                                                 std::string_view pattern, std::size_t limit) {
  std::vector<std::string> keys;
  std::string cursor = "0";
  // An empty batch with a cursor other than 0 is a normal SCAN answer and does not end the loop.
  // COUNT is only a hint to the server, so the last batch can overshoot the limit, which the
  // resize after the loop cuts back.
  for (;;) {
    auto reply = connection.command({"SCAN", cursor, "MATCH", pattern, "COUNT", "1000"});
    if (!reply) return std::move(reply).take_error();
    const redisReply& r = **reply;
    if (r.type != REDIS_REPLY_ARRAY || r.elements != 2 || r.element[0]->type != REDIS_REPLY_STRING)
      return err("Response was of incompatible type: expected a SCAN reply");
    auto batch = reply_texts(*r.element[1]);
    if (!batch) return std::move(batch).take_error();
    // The cursor is copied out because the reply that holds its bytes lives only for this round.
    cursor.assign(r.element[0]->str, r.element[0]->len);
    // The cursor goes back to the server as the text it came as; it must
    // still be an unsigned number.
    if (cursor.empty() ||
        !std::all_of(cursor.begin(), cursor.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return err("Response was of incompatible type: expected a SCAN cursor");
    for (auto& k : *batch) keys.push_back(std::move(k));
    if (cursor == "0" || keys.size() >= limit) break;
  }
  if (keys.size() > limit) keys.resize(limit);
  return keys;
}

// A key that begins with a colon stays whole, so it forms a group of its own, which
// redis_group_keys finds again through EXISTS.
std::string redis_key_group(std::string_view key) {
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(key);
  return std::string(key.substr(0, colon));
}

Result<std::vector<models::TableInfo>> redis_key_groups(const models::ConnectionConfig& config,
                                                        const std::string& database) {
  auto connection = redis_connection(config, redis_index_for(database, config));
  if (!connection) return std::move(connection).take_error();
  auto keys = redis_scan_keys(**connection, "*", 5000);
  if (!keys) return std::move(keys).take_error();
  std::vector<std::string> groups;
  groups.reserve(keys->size());
  for (const auto& k : *keys) groups.push_back(redis_key_group(k));
  // std::string compares as unsigned bytes: UTF-8 byte order.
  std::sort(groups.begin(), groups.end());
  groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
  std::vector<models::TableInfo> tables;
  tables.reserve(groups.size());
  for (auto& g : groups) tables.push_back({std::move(g), "KEYS"});
  return tables;
}

// The names and their order match the cells that redis_table_page puts in each row, so both must
// change together.
std::vector<models::ColumnInfo> redis_key_group_columns() {
  return {{"key", "string", false, std::nullopt},
          {"type", "string", false, std::nullopt},
          {"ttl", "int", true, std::nullopt},
          {"value", "mixed", true, std::nullopt}};
}

}  // namespace dovra::db
