#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/mysql/mysql_connection.hpp"
#include "db/postgres/pg_connection.hpp"
#include "db/sqlite/sqlite.hpp"
#include "base/result.hpp"

namespace dovra::db {

// The rows of a catalog read, every cell as its text (nullopt for SQL NULL).
using TextRows = std::vector<std::vector<std::optional<std::string>>>;

// One statement over the server's catalogs, with `params` bound as text in
// order ($1, $2, ... on PostgreSQL; ? on MySQL and SQLite). Names the page
// sends travel only as bound values here, never inside the text. Failures
// give the client library's own text, as the fetch path does.
Result<TextRows> pg_fetch_text(PgPool& pool, const std::string& sql,
                               const std::vector<std::string>& params = {});
Result<TextRows> mysql_fetch_text(MySqlPool& pool, const std::string& sql,
                                  const std::vector<std::string>& params = {});
Result<TextRows> sqlite_fetch_text(SqlitePool& pool, const std::string& sql,
                                   const std::vector<std::string>& params = {});

}  // namespace dovra::db
