/*
 * Sorts statements by their first letters: it steps over leading white space one code point at a
 * time, then compares what is left with a fixed list of words.
 */
#include "db/is_dml.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/utf8.hpp"

namespace dovra::db {

namespace {

// The word must be given in lower case, since only the characters of `s` are folded.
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
    const Utf8Step step = decode_utf8(sql, i);
    // A length of zero means nothing could be decoded at this position; without the stop the loop
    // would never advance.
    if (step.length == 0 || !is_unicode_space(step.code_point)) break;
    i += step.length;
  }
  static constexpr std::array<std::string_view, 8> kWords = {
      "insert", "update", "delete", "replace", "create", "drop", "alter", "truncate"};
  // When the text is empty or all white space, the rest is empty, no word matches and the answer
  // is false.
  std::string_view rest = sql.substr(i);
  for (auto w : kWords)
    if (starts_with_ignoring_ascii_case(rest, w)) return true;
  return false;
}

}  // namespace dovra::db
