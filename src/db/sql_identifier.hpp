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
// schema or column. A NUL byte inside cuts the text at the engine and leaves
// the quote open, which the engine refuses.
std::string quote_identifier(std::string_view name, char quote);

}  // namespace dovra::db
