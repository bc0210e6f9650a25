#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dovra {

// Object keys keep their order: records are written with their fields in a
// fixed order and answers must match it byte for byte.
using Json = nlohmann::ordered_json;

// Compact form: no blanks, non-ASCII as UTF-8, control characters escaped.
// Invalid UTF-8 coming from a database is replaced rather than failing the
// whole answer.
std::string to_compact(const Json& j);
// Pretty form of the connections file: 2-space indent, no final line break.
std::string to_pretty(const Json& j);

// The deepest nesting of arrays and objects the core reads or writes
// (MongoDB's own limit). Walks over JSON values recurse, so every value from
// outside is measured first, without recursion: deeper input would end the
// process on a thread's stack instead of failing one call.
inline constexpr std::size_t kMaxJsonDepth = 100;

// Nesting depth of JSON text, 0 for a scalar; brackets inside strings do not
// count. Counting stops past `limit`, so the answer is at most limit + 1. The
// text need not be valid JSON.
std::size_t json_text_depth(std::string_view text, std::size_t limit = kMaxJsonDepth);
// Nesting depth of a value, measured the same way.
std::size_t json_depth(const Json& value, std::size_t limit = kMaxJsonDepth);
// "nested deeper than 100 levels"
std::string too_deep_text(std::size_t limit = kMaxJsonDepth);

// The wording of the JSON reader's failures. The page and the tests compare
// these texts, so every reader of the native side builds them here.
//   describe_found(5432.0) == "floating point `5432.0`"
//   describe_found("a")    == "string \"a\""
std::string describe_found(const Json& found);
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

}  // namespace dovra
