#include "db/is_dml.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace dovra::db {

namespace {

// Unicode's White_Space characters.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point at `i`; returns its length in bytes, 0 when the bytes
// there are not well-formed UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t i, std::uint32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  std::uint32_t c;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    c = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  out = c;
  return len;
}

bool starts_with_ignoring_ascii_case(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

bool is_dml(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    std::uint32_t c = 0;
    std::size_t len = decode_utf8(sql, i, c);
    if (len == 0 || !is_white_space(c)) break;
    i += len;
  }
  static constexpr std::array<std::string_view, 8> kWords = {
      "insert", "update", "delete", "replace", "create", "drop", "alter", "truncate"};
  std::string_view rest = sql.substr(i);
  for (auto w : kWords)
    if (starts_with_ignoring_ascii_case(rest, w)) return true;
  return false;
}

}  // namespace dovra::db
