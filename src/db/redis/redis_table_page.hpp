#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "models/connection_config.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// One page of a key group: every key of group `table` (at most 5000) is
// read with its type, time to live and value, then sorted and cut here.
// `database` selects the index when it is a plain decimal number, else the
// settings' own index applies. `sort_col` "ttl" sorts by time to live,
// "type" by type, anything else by key; the sort is stable over ascending
// key order, also when descending. Rows are [key, type, ttl, value];
// row_count is the number of keys in the group, not in the page. A page size
// of 0 or less gives no rows, a negative offset skips nothing.
Result<models::QueryResult> redis_table_page(const models::ConnectionConfig& config,
                                             const std::string& database, const std::string& table,
                                             std::int64_t page, std::int64_t page_size,
                                             const std::optional<std::string>& sort_col,
                                             const std::optional<std::string>& sort_dir);

}  // namespace dovra::db
