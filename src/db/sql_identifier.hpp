#pragma once

#include <string>
#include <string_view>

namespace dovra::db {

// The identifier quote characters: double quotes on PostgreSQL and SQLite
// (CSV connections included), backquotes on MySQL.
inline constexpr char kAnsiQuote = '"';
inline constexpr char kMySqlQuote = '`';

// `name` inside `quote` characters, every `quote` inside it doubled, so that
// whatever the page sends stays one identifier and can only name a table,
// schema or column. A statement holding a NUL byte is refused before it
// reaches an engine that would cut it there (MySQL carries it).
std::string quote_identifier(std::string_view name, char quote);

}  // namespace dovra::db
