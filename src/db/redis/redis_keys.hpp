#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/redis/redis_connection.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// The number of databases the server has (CONFIG GET databases, asked on
// database 0 whatever the settings say). Fails when the server cannot be
// reached, refuses CONFIG, or answers something that is not a count.
Result<std::int64_t> redis_database_count(const models::ConnectionConfig& config);

// The database names of a Redis connection: "0" up to the count less one;
// ["0"] when the count cannot be learned, [] when it is 0 or less. At most
// 65536 names are listed, whatever the server reports.
std::vector<std::string> redis_databases(const models::ConnectionConfig& config);

// Keys matching `pattern` (the server's glob syntax, sent unchanged), in the
// order the server hands them out, repeats included, at most `limit`: SCAN
// with COUNT 1000 until the cursor comes back 0 or `limit` keys are in hand
// (at least one SCAN is always sent). A key that is not UTF-8 fails the scan.
Result<std::vector<std::string>> redis_scan_keys(RedisConnection& connection,
                                                 std::string_view pattern, std::size_t limit);

// The group of a key: the text before its first colon, or the whole key when
// it has none or begins with one (user:42:name -> user, :tmp:1 -> :tmp:1).
std::string redis_key_group(std::string_view key);

// The key groups of database `database` (a number, else the settings' own
// index) among the first 5000 keys scanned, sorted by bytes, each once, with
// the type "KEYS".
Result<std::vector<models::TableInfo>> redis_key_groups(const models::ConnectionConfig& config,
                                                        const std::string& database);

// The fixed columns of a key group's table page.
std::vector<models::ColumnInfo> redis_key_group_columns();

}  // namespace dovra::db
