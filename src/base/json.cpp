/*
 * Renders JSON values as text, words the reader's failures and measures nesting. The type and
 * value messages describe the offending value through one shared helper, so a value reads the same
 * in both. The two depth measures keep their state in local variables instead of recursing, which
 * lets them run on input too deep for a recursive walk such as the library's dump. Neither keeps
 * anything between calls.
 */
#include "base/json.hpp"

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace dovra {

std::string to_compact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_pretty(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Floats keep a fraction so that 5432.0 never reads like the integer 5432.
std::string float_text(double d) {
  // Non-finite values are named first because the library's dump writes them as null.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  Json tmp = d;
  std::string s = tmp.dump();
  // Only a text of bare digits gets the suffix: one with an exponent, such as 1e+30, already reads
  // as a float and would be malformed with ".0" after it.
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
    // Read as unsigned, since values above the signed 64-bit maximum, such as
    // 18446744073709551615, would come out negative through the branch above.
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(found.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(found.get<double>()) + "`";
    case Json::value_t::string:
      // Dumping a temporary string value supplies the quotes and escapes; the replace handler
      // keeps invalid UTF-8 from throwing here.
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

std::size_t json_text_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and expose its brackets to the count.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth is unsigned, so the check above keeps a stray closing bracket from wrapping it
      // round.
      --depth;
    }
  }
  return deepest;
}

std::size_t json_depth(const Json& value, std::size_t limit) {
  std::size_t deepest = 0;
  // Each entry pairs a value with the number of containers around it. A scalar root is popped and
  // skipped, giving 0, while [[1]] counts 1, then 2.
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    // Copied rather than bound by reference, because the pop destroys the entry.
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (!v->is_structured()) continue;
    if (++depth > deepest) deepest = depth;
    if (deepest > limit) return deepest;
    for (const auto& child : *v)
      if (child.is_structured()) pending.emplace_back(&child, depth);
  }
  return deepest;
}

std::string too_deep_text(std::size_t limit) {
  return "nested deeper than " + std::to_string(limit) + " levels";
}

}  // namespace dovra
