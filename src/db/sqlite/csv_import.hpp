#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/sqlite/sqlite.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::db {

// The one table of a CSV connection: the file's stem (last path component
// without its last extension) with every character that is neither
// alphabetic nor numeric in the Unicode sense replaced by "_"; "data" when
// there is no stem or nothing is left. Recomputed from the kept settings by
// every command that needs it, so it must stay a pure function of the path.
std::string csv_table_name_for_path(std::string_view path);
std::string csv_table_name(const models::ConnectionConfig& config);

// Reads the whole CSV file at `path` (a header row, then records with as many
// fields each, all as text) into a table of a private in-memory SQLite
// database, inside one transaction. The file is parsed on a worker thread
// while the rows go in. The pool holds the database's only connection and
// never closes it: the data live nowhere else.
Result<std::shared_ptr<SqlitePool>> load_csv_into_sqlite(const std::string& path);

}  // namespace dovra::db
