#pragma once

#include <string>
#include <string_view>

namespace dovra::db {

// The first word of a statement text in lower case, after blanks and
// comments (-- and # to the line's end, /* ... */): the statement's kind,
// read without a round trip. Empty when the text holds no word.
std::string leading_word(std::string_view sql);

}  // namespace dovra::db
