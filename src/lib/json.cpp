/*
 * Writes JSON values as text and words the errors for input that does not fit. describe_found
 * names the value that was found, and invalid_type and invalid_value put it into a sentence. The
 * remaining functions word a wrong length or a missing or repeated key.
 */
#include "lib/json.hpp"

#include <cmath>
#include <cstdio>

namespace dovra {

// With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
// throw. An indent of -1 keeps the text on one line.
std::string to_compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Floats keep a fraction so that 5432.0 never reads like the integer 5432.
std::string float_text(double d) {
  // NaN and infinities are named here because dump() would write them as null.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  Json tmp = d;
  std::string s = tmp.dump();
  // Text with a point or an exponent, such as 0.5 or 1e+20, already reads as a float and stays as
  // it is.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_found(const Json& found) {
  switch (found.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (found.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(found.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(found.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(found.get<double>()) + "`";
    case Json::value_t::string:
      // Dumping the string adds the quotes and escapes, so a line break in it shows as \n and the
      // error stays on one line.
      return "string " + Json(found.get_ref<const std::string&>()).dump(-1, ' ', false,
                                                                       Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unexpected value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

}  // namespace dovra
