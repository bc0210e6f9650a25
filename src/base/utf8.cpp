/*
 * Decodes UTF-8 strictly, one sequence at a time; validation, lossy conversion and space trimming
 * are loops over that one decoder. A step sets either the well-formed length or the ill-formed one
 * and leaves the other zero, so a caller has to look at the first before it advances.
 */
#include "base/utf8.hpp"

namespace dovra {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

Utf8Step decode_utf8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, 0};
  std::size_t need;
  char32_t c;
  // Only the second byte's range depends on the first. ED A0 80 fails at A0, above 9F, so ED alone
  // is reported and the next step starts at A0.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong below U+10000
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return {0xFFFD, 0, 1};
  }
  for (std::size_t k = 1; k < need; ++k) {
    // The k bytes already accepted are reported: E2 82 at the end of the text gives 2.
    if (i + k >= s.size()) return {0xFFFD, 0, k};
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    // The offending byte is left out of the count since it may start a character: in E2 41 only E2
    // is ill-formed and 41 is still read as "A".
    if (b < min || b > max) return {0xFFFD, 0, k};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  return {c, need, 0};
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode_utf8(s, i).length;
    // Without this exit a zero length would leave the loop at the same position for good.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A first guess only: a replacement takes three bytes and may stand for one, so the result can
  // outgrow it.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step step = decode_utf8(bytes, i);
    if (step.length > 0) {
      out.append(bytes.substr(i, step.length));
      i += step.length;
    } else {
      out.append(kReplacement);
      i += step.ill_formed_length;
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t next_code_point(std::string_view s, std::size_t i, std::size_t& length) {
  const Utf8Step step = decode_utf8(s, i);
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
  for (std::size_t i = begin; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = next_code_point(s, i, len);
    i += len;
    if (!is_unicode_space(c)) end = i;
  }
  // For " a b " begin is 1 and end moves to 2, then 4, giving "a b". Text of spaces alone leaves
  // both at the size, so the view is empty.
  return s.substr(begin, end - begin);
}

}  // namespace dovra
