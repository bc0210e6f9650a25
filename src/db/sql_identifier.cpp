/*
 * Wraps a name in the given quote and doubles each inner one: a"b becomes "a""b".
 */
#include "db/sql_identifier.hpp"

namespace dovra::db {

std::string quote_identifier(std::string_view name, char quote) {
  std::string s;
  s.reserve(name.size() + 2);
  s += quote;
  for (char c : name) {
    if (c == quote) s += quote;
    s += c;
  }
  s += quote;
  return s;
}

}  // namespace dovra::db
