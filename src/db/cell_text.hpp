#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

namespace dovra::db {

// Bytes that are not text (a binary column, text that is not UTF-8) travel as
// "0x" and upper-case hex digits, never as null: the page edits rows by their
// values.
std::string hex_text(std::string_view bytes);

// A number kept as its exact text (an integer wider than 64 bits, from a
// PostgreSQL numeric), which no JSON number type here can hold. Only the
// answer writer knows it: it writes the digits as they are, and the page's
// reader keeps every one of them.
Json exact_number(std::string_view text);
// The text of such a number; none for any other value.
std::optional<std::string_view> exact_number_text(const Json& value);

// Whole milliseconds since `start`, fraction dropped.
std::uint64_t elapsed_ms(Clock::time_point start);

}  // namespace dovra::db
