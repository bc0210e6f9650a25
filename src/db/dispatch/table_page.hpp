#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/dispatch/connection_pool.hpp"
#include "base/result.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// One page of a table or view: a count statement and a page statement built
// from fixed texts, the table (and on MySQL the schema `database`) and the
// sort column as quoted identifiers, page size and offset (page * page_size,
// wrapping) as decimal numbers the engine judges, a negative one included.
// PostgreSQL reads the schema public of `database`, through a pool opened
// for the call when it is not the connection's own; a CSV connection always
// reads its one table, whatever `table` says; SQLite ignores `database`.
//
// row_count is the count, not the page's length; the time runs from before
// the count until the page's rows have arrived (a pool opened for the call
// is not part of it). Cells as the fetch path maps them.
Result<models::QueryResult> get_table_data(const ConnectionPool& pool, const std::string& database,
                                           const std::string& table, std::int64_t page,
                                           std::int64_t page_size,
                                           const std::optional<std::string>& sort_col,
                                           const std::optional<std::string>& sort_dir);

}  // namespace dovra::db
