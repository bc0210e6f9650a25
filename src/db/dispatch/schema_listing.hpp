#pragma once

#include <string>
#include <vector>

#include "db/dispatch/connection_pool.hpp"
#include "base/result.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// The schema tree of an open connection, per engine. Each call reads the
// server's catalogs and changes nothing. On PostgreSQL a `database` other
// than the connection's own (byte for byte) is read through a pool opened
// for the call and closed at its end; MySQL reads any schema through the
// connection's own pool; SQLite and CSV ignore `database`. Failures are the
// client library's text without a prefix; an unknown table or schema gives
// an empty list, except where PostgreSQL itself refuses the name.

// PostgreSQL: the databases that are not templates, by name; MySQL: the
// server's list; SQLite: "main"; CSV: "csv".
Result<std::vector<std::string>> get_databases(const ConnectionPool& pool);

// Tables and views. PostgreSQL: of the schema public only, with the server's
// table_type ("BASE TABLE", "VIEW", ...); MySQL: of the schema `database`;
// SQLite: every table and view of sqlite_master ("TABLE", "VIEW"); CSV: its
// one table, "TABLE".
Result<std::vector<models::TableInfo>> get_tables(const ConnectionPool& pool,
                                                  const std::string& database);

// The columns of one table or view in column order. PostgreSQL compares the
// name exactly (schema public); SQLite and CSV read the table_info pragma,
// where a column without a declared type has the type "".
Result<std::vector<models::ColumnInfo>> get_columns(const ConnectionPool& pool,
                                                    const std::string& database,
                                                    const std::string& table);

// The primary key's columns. PostgreSQL and SQLite give them in key order;
// PostgreSQL reads `table` as a regclass text (an unquoted name is folded to
// lower case; an unknown one is the server's error). MySQL gives them in
// table order. CSV has no key.
Result<std::vector<std::string>> get_primary_keys(const ConnectionPool& pool,
                                                  const std::string& database,
                                                  const std::string& table);

}  // namespace dovra::db
