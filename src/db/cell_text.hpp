#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "base/utf8.hpp"

namespace dovra::db {

// Bytes that are not text (a binary column, text that is not UTF-8) travel as
// "0x" and upper-case hex digits, never as null: the page edits rows by their
// values.
std::string hex_text(std::string_view bytes);

// Whole milliseconds since `start`, fraction dropped.
std::uint64_t elapsed_ms(Clock::time_point start);

}  // namespace dovra::db
