/*
 * Reads the first words of a statement by alternating two steps: skip blanks and comments, then
 * collect word characters in lower case. The position only moves forward, and a comment that never
 * closes counts as running to the end of the text.
 */
#include "db/leading_word.hpp"

#include <cctype>

namespace dovra::db {

namespace {

// The end of the block comment that opens at `i`.
std::size_t past_comment(std::string_view sql, std::size_t i, bool nested) {
  if (!nested) {
    const auto end = sql.find("*/", i + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  int depth = 0;
  while (i < sql.size()) {
    if (sql.substr(i, 2) == "/*") {
      ++depth;
      i += 2;
    } else if (sql.substr(i, 2) == "*/") {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return sql.size();
}

std::size_t past_blanks(std::string_view sql, std::size_t i, bool nested) {
  while (i < sql.size()) {
    if (std::isspace(static_cast<unsigned char>(sql[i])) != 0) {
      ++i;
    } else if (sql.substr(i, 2) == "/*") {
      i = past_comment(sql, i, nested);
    } else if (sql[i] == '#' || sql.substr(i, 2) == "--") {
      const auto end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else {
      break;
    }
  }
  return i;
}

bool in_word(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

}  // namespace

std::vector<std::string> leading_words(std::string_view sql, std::size_t count,
                                       bool nested_comments) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (words.size() < count) {
    i = past_blanks(sql, i, nested_comments);
    std::string word;
    for (; i < sql.size() && in_word(sql[i]); ++i)
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[i])));
    // Reached at the end of the text or at a character such as "(" that no word can start with.
    // Breaking here also keeps the loop from standing still.
    if (word.empty()) break;
    words.push_back(std::move(word));
  }
  return words;
}

std::string leading_word(std::string_view sql, bool nested_comments) {
  auto words = leading_words(sql, 1, nested_comments);
  return words.empty() ? std::string() : std::move(words[0]);
}

}  // namespace dovra::db
