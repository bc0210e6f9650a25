/*
 * Turns MySQL result cells into JSON values, guided by the column description that mysql_column_of
 * builds from the field metadata. Text protocol cells enter at mysql_text_cell_to_json, which
 * tries numbers first and hands whatever does not parse to mysql_cell_to_json. That function
 * decides by column type and character set between JSON, bits, text and hex.
 */
#include "db/mysql/mysql_cell.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "db/cell_text.hpp"

namespace dovra::db {

namespace {

bool is_string_type(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      return true;
    default:
      return false;
  }
}

constexpr unsigned int kBinaryCharset = 63;

// Succeeds only if the whole text is consumed and fits T, so "12a" or an overflowing value is
// refused.
template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

Json text_or_hex(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return hex_text(bytes);
}

}  // namespace

bool mysql_is_integer_type(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_LONGLONG;
}

bool mysql_is_float_type(enum_field_types t) {
  return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE;
}

MySqlColumn mysql_column_of(const MYSQL_FIELD& f) {
  MySqlColumn c;
  c.type = f.type;
  c.flags = f.flags;
  c.charsetnr = f.charsetnr;
  c.length = f.length;
  c.json = f.type == MYSQL_TYPE_JSON;
  MARIADB_CONST_STRING attr{};
  // The attribute carries its own length, which is checked before the four bytes are compared.
  if (!c.json && mariadb_field_attr(&attr, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 &&
      attr.length == 4 && std::memcmp(attr.str, "json", 4) == 0)
    c.json = true;
  return c;
}

Json mysql_cell_to_json(const MySqlColumn& column, std::string_view bytes) {
  if (column.json) {
    // Deeper than the core's bound, the value is shown as its text.
    Json j = json_text_depth(bytes) > kMaxJsonDepth
                 ? Json(Json::value_t::discarded)
                 : Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // Discarded means too deep or malformed; both fall back to text.
    if (!j.is_discarded()) return j;
    return text_or_hex(bytes);
  }
  switch (column.type) {
    case MYSQL_TYPE_BIT: {
      std::uint64_t v = 0;
      // Most significant byte first: 0x01 0x02 gives 1 * 256 + 2 = 258.
      for (unsigned char b : bytes) v = (v << 8) | b;
      if (column.length == 1) return v != 0;
      return v;
    }
    case MYSQL_TYPE_GEOMETRY:
      return hex_text(bytes);
    case MYSQL_TYPE_NULL:
      return nullptr;
    default:
      break;
  }
  // Both tests are needed: DECIMAL and date columns can report the binary character set too, yet
  // must stay text.
  if (is_string_type(column.type) && column.charsetnr == kBinaryCharset) return hex_text(bytes);
  return text_or_hex(bytes);
}

Json mysql_text_cell_to_json(const MySqlColumn& c, std::string_view text) {
  std::int64_t iv = 0;
  std::uint64_t uv = 0;
  double dv = 0;
  if (mysql_is_integer_type(c.type) && !(c.flags & UNSIGNED_FLAG) && parse_number(text, iv))
    return iv;
  if (mysql_is_integer_type(c.type) && parse_number(text, uv)) return uv;
  // JSON has no NaN or infinity, so those keep their text.
  if (mysql_is_float_type(c.type) && parse_number(text, dv) && std::isfinite(dv)) return dv;
  return mysql_cell_to_json(c, text);
}

}  // namespace dovra::db
