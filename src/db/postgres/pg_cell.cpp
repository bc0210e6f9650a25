#include "db/postgres/pg_cell.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace dovra::db {

namespace {

// Built-in type oids (pg_type.oid), fixed since PostgreSQL 9.4.
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kJson = 114;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;
constexpr Oid kJsonb = 3802;

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

Json pg_text_to_json(Oid type_oid, std::string_view text) {
  switch (type_oid) {
    case kInt2:
    case kInt4:
    case kInt8: {
      std::int64_t v = 0;
      if (parse_number(text, v)) return v;
      break;
    }
    case kBool:
      if (text == "t") return true;
      if (text == "f") return false;
      break;
    case kJson:
    case kJsonb: {
      // Deeper than the core's bound, the value is shown as its text.
      if (json_text_depth(text) > kMaxJsonDepth) break;
      Json j = Json::parse(text.begin(), text.end(), nullptr, false);
      if (!j.is_discarded()) return j;
      break;
    }
    case kFloat4:
    case kFloat8:
    case kNumeric: {
      double v = 0;
      if (parse_number(text, v) && std::isfinite(v)) return v;
      break;  // NaN, Infinity, a numeric beyond double: the text itself
    }
    default:
      break;
  }
  return std::string(text);
}

Json pg_value_to_json(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return nullptr;
  return pg_text_to_json(
      PQftype(result, column),
      std::string_view(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column))));
}

}  // namespace dovra::db
