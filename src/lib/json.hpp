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
