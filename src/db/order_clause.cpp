/*
 * Turns an optional column and direction into ORDER BY text; the direction only picks between two
 * fixed words and is never copied into the SQL.
 */
#include "db/order_clause.hpp"

#include "db/sql_identifier.hpp"

namespace dovra::db {

bool is_descending(const std::optional<std::string>& sort_dir) {
  // The exact length keeps the loop's index in range and makes "descending" sort ascending.
  if (!sort_dir || sort_dir->size() != 4) return false;
  static constexpr char kDesc[] = "desc";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = (*sort_dir)[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kDesc[i]) return false;
  }
  return true;
}

std::string build_order_clause(const std::optional<std::string>& sort_col,
                               const std::optional<std::string>& sort_dir, char quote) {
  if (!sort_col || sort_col->empty()) return {};
  return " ORDER BY " + quote_identifier(*sort_col, quote) +
         (is_descending(sort_dir) ? " DESC" : " ASC");
}

}  // namespace dovra::db
