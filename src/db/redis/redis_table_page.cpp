/*
 * Builds one page of a key group's table from a complete reading of the group. The keys and their
 * rows are fetched first, then sorted, and only then cut to the page, because an order by type or
 * time to live is known only once each row has been read. A small page therefore costs as much
 * reading as a large one.
 */
#include "db/redis/redis_table_page.hpp"

#include <algorithm>

#include "db/cell_text.hpp"
#include "db/order_clause.hpp"
#include "db/pool.hpp"
#include "db/redis/redis_connection.hpp"
#include "db/redis/redis_key_rows.hpp"

namespace dovra::db {

namespace {

constexpr std::size_t kGroupLimit = 5000;

}  // namespace

Result<models::QueryResult> redis_table_page(const models::ConnectionConfig& config,
                                             const std::string& database, const std::string& table,
                                             std::int64_t page, std::int64_t page_size,
                                             const std::optional<std::string>& sort_col,
                                             const std::optional<std::string>& sort_dir) {
  // Taken before connecting, so the reported time covers the connection, the reading and the
  // sorting.
  const auto start = Clock::now();
  auto connection = redis_connection(config, redis_index_for(database, config));
  if (!connection) return std::move(connection).take_error();
  auto keys = redis_group_keys(**connection, table, kGroupLimit);
  if (!keys) return std::move(keys).take_error();
  auto rows = redis_key_rows(**connection, *keys);
  if (!rows) return std::move(rows).take_error();

  if (sort_col && !sort_col->empty()) {
    const bool descending = is_descending(sort_dir);
    // The rows arrive in ascending key order; a stable sort keeps that order
    // among equal rows in both directions.
    auto by = [&](auto field) {
      // Descending swaps the operands instead of reversing the list. With a and b at 10 and c at
      // 20 the result is c, a, b, where a reversal would give c, b, a.
      std::stable_sort(rows->begin(), rows->end(), [&](const RedisKeyRow& a, const RedisKeyRow& b) {
        return descending ? field(b) < field(a) : field(a) < field(b);
      });
    };
    // TTL answers -1 for a key without expiry, so such keys come before those with a time to live
    // when ascending. The text getters below name a reference as return type, since otherwise each
    // comparison would copy both strings.
    if (*sort_col == "ttl") {
      by([](const RedisKeyRow& r) { return r.ttl; });
    } else if (*sort_col == "type") {
      by([](const RedisKeyRow& r) -> const std::string& { return r.type; });
    } else {
      by([](const RedisKeyRow& r) -> const std::string& { return r.key; });
    }
  }

  // Two's complement wrap-around, without the undefined signed overflow.
  const auto offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(page) *
                                                static_cast<std::uint64_t>(page_size));
  // Pages count from 0: page 2 of size 50 over 120 rows skips 100 and takes the 20 left. As skip
  // never exceeds total, total - skip cannot wrap below zero.
  const std::size_t total = rows->size();
  const std::size_t skip =
      offset > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(offset), total) : 0;
  const std::size_t take =
      page_size > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(page_size), total - skip)
                    : 0;

  models::QueryResult result;
  result.columns = {"key", "type", "ttl", "value"};
  result.rows.reserve(take);
  for (std::size_t i = skip; i < skip + take; ++i) {
    // The cells are moved out of the row, which is not read again afterwards.
    RedisKeyRow& r = (*rows)[i];
    result.rows.push_back(
        {Json(std::move(r.key)), Json(std::move(r.type)), Json(r.ttl), std::move(r.value)});
  }
  result.row_count = total;
  result.execution_time_ms = elapsed_ms(start);
  return result;
}

}  // namespace dovra::db
