#pragma once

#include <cstddef>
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

}  // namespace dovra
