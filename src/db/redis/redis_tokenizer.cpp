/*
 * Splits a command line into words in one pass, with the open quote as its only state: SET "my
 * key" a'b c'd gives SET, my key and ab cd.
 */
#include "db/redis/redis_tokenizer.hpp"

#include "base/utf8.hpp"

namespace dovra::db {

std::vector<std::string> redis_tokenize(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  char quote = 0;  // the quote that opened the current stretch, or 0
  for (std::size_t i = 0; i < line.size();) {
    std::size_t len = 1;
    const char c = line[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        current += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (is_unicode_space(next_code_point(line, i, len))) {
      // The clear is needed because a moved-from string has unspecified content.
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.append(line.substr(i, len));
    }
    i += len;
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

}  // namespace dovra::db
