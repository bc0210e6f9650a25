#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovra::db {

// The first `count` words of a statement text in lower case, read past
// blanks and comments (-- and # to the line's end, /* ... */, nested as
// PostgreSQL reads them when `nested_comments`): the statement's kind, read
// without a round trip. Fewer when a word is followed by anything but
// blanks, comments and another word.
std::vector<std::string> leading_words(std::string_view sql, std::size_t count,
                                       bool nested_comments = false);
// The first of them; empty when the text holds no word.
std::string leading_word(std::string_view sql, bool nested_comments = false);

}  // namespace dovra::db
