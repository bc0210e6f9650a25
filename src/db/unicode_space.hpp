#pragma once

#include <cstddef>
#include <string_view>

namespace dovra::db {

// Unicode's White_Space set: tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool is_unicode_space(char32_t c);

// The code point at `s[i]` and its length in bytes; a byte that does not
// start well-formed UTF-8 is taken alone (length 1) as U+FFFD, which is not
// a space.
char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& length);

// `s` without the Unicode space characters at both ends.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace dovra::db
