/*
 * Decides which code points count as space and trims them from both ends of a UTF-8 string,
 * decoding one code point at a time. The trimmed result is a view into the caller's bytes, so it
 * must not outlive them.
 */
#include "db/unicode_space.hpp"

#include "base/utf8.hpp"

namespace dovra::db {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& length) {
  const Utf8Step step = decode_utf8(s, i);
  // A length of 0 marks a malformed byte; stepping by 1 keeps the trimming loops moving.
  length = step.length > 0 ? step.length : 1;
  return step.code_point;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(next_code_point(s, begin, len))) break;
    begin += len;
  }
  // Scan forward, remembering where the last non-space character ended:
  // UTF-8 is not read backwards here.
  std::size_t end = begin;
  // For " a b " begin is 1 and end goes to 2, then 4, giving "a b"; all spaces leave end at begin,
  // an empty view.
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = next_code_point(s, i, len);
    i += len;
    if (!is_unicode_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace dovra::db
