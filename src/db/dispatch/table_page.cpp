/*
 * Reads one page of a table together with the table's total row count. For the SQL engines the
 * visited lambda quotes the table's name, page_texts builds a count and a page statement from it,
 * and count_and_page runs the two in that order through the engine's execute function. MongoDB and
 * Redis have no such statements and answer through page functions of their own, given the same
 * paging and sorting arguments.
 */
#include "db/dispatch/table_page.hpp"

#include <memory>
#include <variant>

#include "db/sqlite/csv_import.hpp"
#include "db/mongo/mongo_browse.hpp"
#include "db/order_clause.hpp"
#include "db/dispatch/overloaded.hpp"
#include "db/postgres/pg_database_pool.hpp"
#include "db/redis/redis_table_page.hpp"
#include "db/sql_identifier.hpp"

namespace dovra::db {

namespace {

// Both statements are built from the same FROM text, so the total and the rows always speak of the
// same table.
struct PageTexts {
  std::string count;
  std::string page;
};

// `from` is everything after "FROM ", already quoted.
PageTexts page_texts(const std::string& from, std::int64_t page, std::int64_t page_size,
                     const std::optional<std::string>& sort_col,
                     const std::optional<std::string>& sort_dir, char quote) {
  // Two's complement wrap-around, without the undefined signed overflow.
  const auto offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(page) *
                                                static_cast<std::uint64_t>(page_size));
  // Pages count from zero: page 2 with a size of 50 gives LIMIT 50 OFFSET 100. The sort clause has
  // to stand before LIMIT, and the count needs neither. Quote must be the same character that the
  // caller used in `from`.
  return {"SELECT COUNT(*) FROM " + from,
          "SELECT * FROM " + from + build_order_clause(sort_col, sort_dir, quote) + " LIMIT " +
              std::to_string(page_size) + " OFFSET " + std::to_string(offset)};
}

// Runs the count, then the page through the fetch path; `fetch` is the
// engine's execute_pg, execute_mysql or execute_sqlite bound to its pool.
template <class Fetch>
Result<models::QueryResult> count_and_page(const PageTexts& texts, Fetch&& fetch) {
  // Taken once and handed to both fetches, so the time reported with the page also covers the
  // count.
  const auto start = Clock::now();
  auto run = [&](const std::string& sql) {
    return collect_rows([&](RowSink& sink) { return fetch(sql, start, sink); });
  };
  // A failed count ends the call before the page statement is sent.
  auto counted = run(texts.count);
  if (!counted) return std::move(counted).take_error();
  // Keeps the two front() calls below defined, since calling front() on an empty vector is
  // undefined behaviour.
  if (counted->rows.empty() || counted->rows.front().empty())
    return err("no rows returned by a query that expected to return at least one row");
  // A reference into the count's result, which therefore has to stay alive and unchanged until
  // row_count is set at the end.
  const Json& n = counted->rows.front().front();
  if (!n.is_number_integer()) return err("the row count is not an integer: " + n.dump());
  auto result = run(texts.page);
  if (!result) return std::move(result).take_error();
  // Replaces the count that came with the page. The last page of a table of 120 rows may hold 20
  // rows, yet row_count says 120.
  result->row_count = static_cast<std::uint64_t>(n.get<std::int64_t>());
  return result;
}

}  // namespace

Result<models::QueryResult> get_table_data(const ConnectionPool& pool, const std::string& database,
                                           const std::string& table, std::int64_t page,
                                           std::int64_t page_size,
                                           const std::optional<std::string>& sort_col,
                                           const std::optional<std::string>& sort_dir) {
  return std::visit(
      Overloaded{
          [&](const ConnectionPool::Postgres& p) -> Result<models::QueryResult> {
            // Held in a local for the whole lambda: `target` refers to the pool behind it, and
            // both statements run on that pool before the lambda returns.
            auto reach = pg_pool_for_database(p.pool, pool.config(), database);
            if (!reach) return std::move(reach).take_error();
            PgPool& target = **reach;
            auto texts = page_texts("public." + quote_identifier(table, kAnsiQuote), page,
                                    page_size, sort_col, sort_dir, kAnsiQuote);
            return count_and_page(
                texts, [&](const std::string& sql, Clock::time_point start, RowSink& sink) {
                  return execute_pg(target, sql, start, sink);
                });
          },
          [&](const ConnectionPool::MySql& p) {
            // Schema and table are quoted separately and joined by a bare dot. Quoted as one text,
            // the dot would become part of a single name.
            auto texts = page_texts(quote_identifier(database, kMySqlQuote) + "." +
                                        quote_identifier(table, kMySqlQuote),
                                    page, page_size, sort_col, sort_dir, kMySqlQuote);
            return count_and_page(
                texts, [&](const std::string& sql, Clock::time_point start, RowSink& sink) {
                  return execute_mysql(*p.pool, sql, start, sink);
                });
          },
          [&](const ConnectionPool::Sqlite& p) {
            auto texts = page_texts(quote_identifier(table, kAnsiQuote), page, page_size, sort_col,
                                    sort_dir, kAnsiQuote);
            return count_and_page(
                texts, [&](const std::string& sql, Clock::time_point start, RowSink& sink) {
                  return execute_sqlite(*p.pool, sql, start, sink);
                });
          },
          [&](const ConnectionPool::Csv& p) {
            // The name is derived from the configuration, so the `table` argument plays no part in
            // the statement.
            auto texts = page_texts(quote_identifier(csv_table_name(pool.config()), kAnsiQuote),
                                    page, page_size, sort_col, sort_dir, kAnsiQuote);
            return count_and_page(
                texts, [&](const std::string& sql, Clock::time_point start, RowSink& sink) {
                  return execute_sqlite(*p.pool, sql, start, sink);
                });
          },
          [&](const ConnectionPool::Mongo& m) {
            return mongo_table_page(*m.client, database, table, page, page_size, sort_col,
                                    sort_dir);
          },
          [&](const ConnectionPool::Redis&) {
            return redis_table_page(pool.config(), database, table, page, page_size, sort_col,
                                    sort_dir);
          },
      },
      pool.handle());
}

}  // namespace dovra::db
