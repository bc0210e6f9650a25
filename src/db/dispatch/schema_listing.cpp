/*
 * Lists databases, tables, columns and primary keys by visiting the pool's handle, so that one
 * lambda per engine runs a catalog query or gives a fixed answer. The SQL engines hand their
 * fetched text rows straight to a converter, which passes a failed fetch on as it is and otherwise
 * turns cells into names or model structs by position. A query's column order and its converter
 * therefore have to change together. PostgreSQL goes through one more step for what lies inside a
 * database: it first gets a pool that reaches the one asked for. Nothing is kept between calls.
 */
#include "db/dispatch/schema_listing.hpp"

#include <charconv>
#include <cstdint>
#include <memory>
#include <set>
#include <variant>

#include <glib.h>

#include "db/dispatch/catalog_query.hpp"
#include "db/sqlite/csv_import.hpp"
#include "db/mongo/mongo_browse.hpp"
#include "db/dispatch/overloaded.hpp"
#include "db/postgres/pg_database_pool.hpp"
#include "db/redis/redis_keys.hpp"
#include "db/sql_identifier.hpp"

namespace dovra::db {

namespace {

// The catalogs never give NULL in the cells read here; if one ever does, the
// call fails with this text rather than inventing a name.
Result<std::string> text_cell(const std::optional<std::string>& cell, const char* column) {
  // An empty string is not a null and passes: SQLite gives "" as the type of a column declared
  // without one, and such a column must still be listed.
  if (!cell) return err(std::string("unexpected null in column ") + column);
  return *cell;
}

// Takes the fetch result whole, error included, so that callers can nest the fetch call in the
// argument. A null in one row gives up the entire list instead of returning a shortened one; no
// rows give an empty list.
Result<std::vector<std::string>> first_column(Result<TextRows> rows, const char* column) {
  if (!rows) return std::move(rows).take_error();
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto name = text_cell(row.at(0), column);
    if (!name) return std::move(name).take_error();
    out.push_back(std::move(*name));
  }
  return out;
}

// Expects the name in cell 0 and the type in cell 1. The flag is set for SQLite, whose catalog
// stores "table" and "view" in lower case; the other servers' type texts go through as they come.
Result<std::vector<models::TableInfo>> table_infos(Result<TextRows> rows, bool upper_case_type) {
  if (!rows) return std::move(rows).take_error();
  std::vector<models::TableInfo> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto name = text_cell(row.at(0), "name");
    if (!name) return std::move(name).take_error();
    auto type = text_cell(row.at(1), "type");
    if (!type) return std::move(type).take_error();
    if (upper_case_type) {
      // GLib returns a newly allocated string that the caller owns, so the text is copied into the
      // cell before the buffer is freed with g_free.
      gchar* upper = g_utf8_strup(type->data(), static_cast<gssize>(type->size()));
      *type = upper;
      g_free(upper);
    }
    out.push_back({std::move(*name), std::move(*type)});
  }
  return out;
}

// Rows of (name, data type, "YES"/"NO", default) from information_schema.
Result<std::vector<models::ColumnInfo>> information_schema_columns(Result<TextRows> rows) {
  if (!rows) return std::move(rows).take_error();
  std::vector<models::ColumnInfo> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto name = text_cell(row.at(0), "column_name");
    if (!name) return std::move(name).take_error();
    auto type = text_cell(row.at(1), "data_type");
    if (!type) return std::move(type).take_error();
    auto nullable = text_cell(row.at(2), "is_nullable");
    if (!nullable) return std::move(nullable).take_error();
    // The comparison is exact, so a text other than "YES" makes the column not nullable. The
    // default skips text_cell because null is a normal value there: it means that the column has
    // no default, which differs from a default of ''.
    out.push_back({std::move(*name), std::move(*type), *nullable == "YES", row.at(3)});
  }
  return out;
}

// Rows of PRAGMA table_info: cid, name, type, notnull, dflt_value, pk.
Result<std::vector<models::ColumnInfo>> pragma_columns(Result<TextRows> rows) {
  if (!rows) return std::move(rows).take_error();
  std::vector<models::ColumnInfo> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto name = text_cell(row.at(1), "name");
    if (!name) return std::move(name).take_error();
    auto type = text_cell(row.at(2), "type");
    if (!type) return std::move(type).take_error();
    auto notnull_text = text_cell(row.at(3), "notnull");
    if (!notnull_text) return std::move(notnull_text).take_error();
    // The flag arrives as text like the other cells and has to be parsed before it can be compared
    // with zero.
    std::int64_t notnull = 0;
    auto [end, ec] =
        std::from_chars(notnull_text->data(), notnull_text->data() + notnull_text->size(), notnull);
    // Both tests are needed. An empty text sets ec, while "1x" parses as 1 without an error but
    // stops at the x, so that only comparing the end pointer refuses it.
    if (ec != std::errc() || end != notnull_text->data() + notnull_text->size())
      return err("unexpected value in column notnull: " + *notnull_text);
    out.push_back({std::move(*name), std::move(*type), notnull == 0, row.at(4)});
  }
  return out;
}

Result<std::vector<models::ColumnInfo>> sqlite_columns(SqlitePool& pool, const std::string& table) {
  // A pragma takes no bound value: the name goes in as a quoted identifier.
  return pragma_columns(
      sqlite_fetch_text(pool, "PRAGMA table_info(" + quote_identifier(table, kAnsiQuote) + ")"));
}

// MariaDB keeps a JSON column as LONGTEXT with the column check
// json_valid(`name`) and lists its type as longtext; such a column is listed
// as json, as MySQL lists its own, so that the page writes its values back
// as JSON text. MySQL's catalogue of checks has no table name: where it
// cannot be read, the types stay as listed.
Result<std::vector<models::ColumnInfo>> with_mariadb_json(
    MySqlPool& pool, const std::string& database, const std::string& table,
    Result<std::vector<models::ColumnInfo>> columns) {
  // A failed column listing goes back untouched, before a second statement is spent on it.
  if (!columns) return columns;
  // The level filter leaves out checks declared on the table as a whole, so that what comes back
  // belongs to single columns. The two bound values follow the order of the placeholders: schema,
  // then table.
  auto checks = mysql_fetch_text(pool,
                                 "SELECT CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS "
                                 "WHERE CONSTRAINT_SCHEMA = ? AND TABLE_NAME = ? AND "
                                 "LEVEL = 'Column'",
                                 {database, table});
  // The failure is dropped on purpose: the columns are already complete, and this query can only
  // refine the type of some of them.
  if (!checks) return columns;
  // Whole clause texts are kept because the match below is exact. For a longtext column doc the
  // clause json_valid(`doc`) turns the type into json, while a longer check that merely contains
  // that call leaves it as longtext.
  std::set<std::string> clauses;
  for (const auto& row : *checks)
    if (row.at(0)) clauses.insert(*row.at(0));
  // The expected clause is rebuilt from the column's name with MySQL's quote character, so it has
  // to be spelled just as the server stores it, backticks included. A column of another type is
  // left alone even when it carries such a check.
  for (auto& c : *columns)
    if (c.data_type == "longtext" &&
        clauses.count("json_valid(" + quote_identifier(c.name, kMySqlQuote) + ")") > 0)
      c.data_type = "json";
  return columns;
}

}  // namespace

// The visit needs one return type from all the lambdas, which is why those that build a plain
// vector spell out the Result type: left to deduction, they would return the vector and the visit
// would not compile.
Result<std::vector<std::string>> get_databases(const ConnectionPool& pool) {
  return std::visit(
      Overloaded{
          [](const ConnectionPool::Postgres& p) {
            // The catalog pg_database is shared by the whole cluster, so the connection's own pool
            // can list the other databases and no further pool is needed here.
            return first_column(
                pg_fetch_text(*p.pool,
                              "SELECT datname FROM pg_database WHERE datistemplate = false "
                              "ORDER BY datname"),
                "datname");
          },
          [](const ConnectionPool::MySql& p) {
            return first_column(mysql_fetch_text(*p.pool, "SHOW DATABASES"), "Database");
          },
          [](const ConnectionPool::Sqlite&) -> Result<std::vector<std::string>> {
            // SQLite's own name for the database file a connection was opened on.
            return std::vector<std::string>{"main"};
          },
          [](const ConnectionPool::Csv&) -> Result<std::vector<std::string>> {
            return std::vector<std::string>{"csv"};
          },
          [](const ConnectionPool::Mongo& m) { return mongo_database_names(*m.client); },
          // Never fails: a count that cannot be learned lists "0" alone.
          [&](const ConnectionPool::Redis&) -> Result<std::vector<std::string>> {
            return redis_databases(pool.config());
          },
      },
      pool.handle());
}

Result<std::vector<models::TableInfo>> get_tables(const ConnectionPool& pool,
                                                  const std::string& database) {
  return std::visit(
      Overloaded{
          [&](const ConnectionPool::Postgres& p) -> Result<std::vector<models::TableInfo>> {
            // Information_schema shows the current database alone, so another database's tables
            // need a connection to that database. The result stays in a local because a pool
            // opened for this call has to live until the rows have been fetched.
            auto reach = pg_pool_for_database(p.pool, pool.config(), database);
            if (!reach) return std::move(reach).take_error();
            return table_infos(pg_fetch_text(**reach,
                                             "SELECT table_name, table_type FROM "
                                             "information_schema.tables WHERE table_schema = "
                                             "'public' ORDER BY table_name"),
                               false);
          },
          [&](const ConnectionPool::MySql& p) {
            // The schema is a bound value here, not part of the text, so its name needs no
            // quoting.
            return table_infos(mysql_fetch_text(*p.pool,
                                                "SELECT TABLE_NAME, TABLE_TYPE FROM "
                                                "information_schema.TABLES WHERE TABLE_SCHEMA = ? "
                                                "ORDER BY TABLE_NAME",
                                                {database}),
                               false);
          },
          [](const ConnectionPool::Sqlite& p) {
            // The type filter keeps out indexes and triggers, which sqlite_master lists too.
            // SQLite's internal tables with an entry there, such as sqlite_sequence, pass the
            // filter and are listed.
            return table_infos(sqlite_fetch_text(*p.pool,
                                                 "SELECT name, type FROM sqlite_master WHERE type "
                                                 "IN ('table', 'view') ORDER BY name"),
                               true);
          },
          [&](const ConnectionPool::Csv&) -> Result<std::vector<models::TableInfo>> {
            // The name comes from the configuration through csv_table_name, the same call
            // get_table_data uses to build its statement, so the table listed and the table read
            // agree.
            return std::vector<models::TableInfo>{{csv_table_name(pool.config()), "TABLE"}};
          },
          [&](const ConnectionPool::Mongo& m) { return mongo_collections(*m.client, database); },
          [&](const ConnectionPool::Redis&) { return redis_key_groups(pool.config(), database); },
      },
      pool.handle());
}

Result<std::vector<models::ColumnInfo>> get_columns(const ConnectionPool& pool,
                                                    const std::string& database,
                                                    const std::string& table) {
  return std::visit(
      Overloaded{
          [&](const ConnectionPool::Postgres& p) -> Result<std::vector<models::ColumnInfo>> {
            // As in get_tables, the catalog read below describes just the database it is queried
            // in, and the pool must outlive the fetch.
            auto reach = pg_pool_for_database(p.pool, pool.config(), database);
            if (!reach) return std::move(reach).take_error();
            return information_schema_columns(
                pg_fetch_text(**reach,
                              "SELECT column_name, data_type, is_nullable, column_default FROM "
                              "information_schema.columns WHERE table_schema = 'public' AND "
                              "table_name = $1 ORDER BY ordinal_position",
                              {table}));
          },
          [&](const ConnectionPool::MySql& p) {
            // The inner listing runs first, as the argument, and the check query follows on the
            // same pool. DATA_TYPE is the bare type, varchar rather than varchar(20), which is
            // what lets the later step compare it with plain "longtext".
            return with_mariadb_json(
                *p.pool, database, table,
                information_schema_columns(mysql_fetch_text(
                    *p.pool,
                    "SELECT COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_DEFAULT FROM "
                    "information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND "
                    "TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
                    {database, table})));
          },
          [&](const ConnectionPool::Sqlite& p) { return sqlite_columns(*p.pool, table); },
          // The name is used as given, not compared with the CSV table's.
          [&](const ConnectionPool::Csv& p) { return sqlite_columns(*p.pool, table); },
          [&](const ConnectionPool::Mongo& m) {
            // There is no catalog to ask: names and types are gathered from a sample of documents,
            // so a field absent from the sample is absent here.
            return mongo_sample_columns(*m.client, database, table);
          },
          // Fixed: the columns of a key group's page, without a server.
          [](const ConnectionPool::Redis&) -> Result<std::vector<models::ColumnInfo>> {
            return redis_key_group_columns();
          },
      },
      pool.handle());
}

Result<std::vector<std::string>> get_primary_keys(const ConnectionPool& pool,
                                                  const std::string& database,
                                                  const std::string& table) {
  return std::visit(
      Overloaded{
          [&](const ConnectionPool::Postgres& p) -> Result<std::vector<std::string>> {
            auto reach = pg_pool_for_database(p.pool, pool.config(), database);
            if (!reach) return std::move(reach).take_error();
            // The indkey column holds the key's attribute numbers in key order. For a key (b, a)
            // on a table (a, b) it is "2 1", so array_position gives 1 for b and 2 for a, and b
            // comes first. The join alone would promise no order.
            return first_column(
                pg_fetch_text(**reach,
                              "SELECT a.attname FROM pg_index i JOIN pg_attribute a ON "
                              "a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) WHERE "
                              "i.indrelid = $1::regclass AND i.indisprimary ORDER BY "
                              "array_position(i.indkey, a.attnum)",
                              {table}),
                "attname");
          },
          [&](const ConnectionPool::MySql& p) {
            return first_column(
                mysql_fetch_text(*p.pool,
                                 "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE "
                                 "TABLE_SCHEMA = ? AND TABLE_NAME = ? AND COLUMN_KEY = 'PRI' "
                                 "ORDER BY ORDINAL_POSITION",
                                 {database, table}),
                "COLUMN_NAME");
          },
          [&](const ConnectionPool::Sqlite& p) {
            // The table-valued form of the pragma takes the name as a bound
            // value, the same name that a quoted literal would give.
            return first_column(
                sqlite_fetch_text(*p.pool,
                                  "SELECT name FROM pragma_table_info(?) WHERE pk > 0 ORDER BY pk",
                                  {table}),
                "name");
          },
          [](const ConnectionPool::Csv&) -> Result<std::vector<std::string>> {
            // An empty list is a success that says there is no key, so callers can tell it from a
            // failed lookup.
            return std::vector<std::string>{};
          },
          // Fixed, without a server: what identifies a document or a key row.
          [](const ConnectionPool::Mongo&) -> Result<std::vector<std::string>> {
            return std::vector<std::string>{"_id"};
          },
          [](const ConnectionPool::Redis&) -> Result<std::vector<std::string>> {
            return std::vector<std::string>{"key"};
          },
      },
      pool.handle());
}

}  // namespace dovra::db
