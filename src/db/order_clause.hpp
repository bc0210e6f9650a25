#pragma once

#include <optional>
#include <string>

namespace dovra::db {

// "desc" in any mix of ASCII upper and lower case; anything else, absent or
// null sorts ascending. No other case folding: the page sends only these.
bool is_descending(const std::optional<std::string>& sort_dir);

// The ORDER BY part of a table page's text: empty when `sort_col` is absent
// or empty, else " ORDER BY " with the column quoted by `quote` and "ASC" or
// "DESC".
std::string build_order_clause(const std::optional<std::string>& sort_col,
                               const std::optional<std::string>& sort_dir, char quote);

}  // namespace dovra::db
