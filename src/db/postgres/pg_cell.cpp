#include "db/postgres/pg_cell.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/cell_text.hpp"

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

// Every digit of a numeric: an integer as a JSON integer of any size, any
// other value as a JSON number when the double reads back as the same
// decimal, as its text otherwise. A rounded value would make sums wrong and
// rows keyed by it impossible to edit or delete.
Json numeric_cell(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  const bool digits_only =
      !whole.empty() && whole.find_first_not_of("0123456789", whole[0] == '-' ? 1 : 0) ==
                            std::string_view::npos;
  if (!digits_only || whole == "-") return std::string(text);  // NaN, Infinity, -Infinity
  if (fraction.empty()) {
    std::int64_t i = 0;
    if (parse_number(whole, i)) return i;
    std::uint64_t u = 0;
    if (parse_number(whole, u)) return u;
    return exact_number(whole);
  }
  // Up to 15 significant digits a decimal always reads back from the
  // nearest normal double; beyond that, and below the smallest normal double
  // (where fewer digits are held), it is compared.
  std::size_t significant = fraction.size();
  const std::string_view unsigned_whole = whole[0] == '-' ? whole.substr(1) : whole;
  if (unsigned_whole != "0") significant += unsigned_whole.size();
  else significant -= std::min(fraction.size(), fraction.find_first_not_of('0'));
  double d = 0;
  if (!parse_number(text, d) || !std::isfinite(d)) return std::string(text);
  if (significant <= 15 && (d == 0 || std::isnormal(d))) return d;
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return std::string(text);
  const std::string_view written(buf, static_cast<std::size_t>(end - buf));
  std::string exact(whole);
  exact += '.';
  exact += fraction;
  return written == exact ? Json(d) : Json(std::string(text));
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
    case kNumeric:
      return numeric_cell(text);
    case kFloat4:
    case kFloat8: {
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
