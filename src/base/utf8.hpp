#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dovra {

// One step of UTF-8 decoding, the only decoder of the native side: the
// connections file, cell text, the lossy form of Redis values, blank
// trimming, the Redis tokenizer and the data-changing test all read text
// through it.
struct Utf8Step {
  char32_t code_point;  // U+FFFD when the bytes are not well formed
  // Bytes of the well-formed sequence, or 0 when there is none at this
  // position (an overlong form, a surrogate, a value past U+10FFFF, a
  // continuation byte where a sequence must start, a sequence cut short).
  std::size_t length;
  // On failure, how many bytes form the longest prefix that could have
  // begun a valid sequence (at least 1): one replacement character stands
  // for them.
  std::size_t ill_formed_length;
};

// Decodes the sequence starting at `s[i]` (`i < s.size()`). NUL is a
// character like any other: database text may hold it.
Utf8Step decode_utf8(std::string_view s, std::size_t i);

// Well-formed UTF-8 as Unicode defines it.
bool is_valid_utf8(std::string_view s);

// `bytes` as UTF-8 text, each ill-formed stretch replaced by one U+FFFD per
// maximal subpart (the Unicode Standard's recommended practice): the bytes
// 68 69 FF give "hi" and one U+FFFD, a truncated three-byte sequence E2 82
// gives a single U+FFFD. Never fails.
std::string utf8_lossy(std::string_view bytes);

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

}  // namespace dovra
