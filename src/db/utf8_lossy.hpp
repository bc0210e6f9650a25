#pragma once

#include <string>
#include <string_view>

namespace dovra::db {

// `bytes` as UTF-8 text, each ill-formed stretch replaced by one U+FFFD per
// maximal subpart (the Unicode Standard's recommended practice): the bytes
// 68 69 FF give "hi" and one U+FFFD, a truncated three-byte sequence E2 82
// gives a single U+FFFD. Never fails.
std::string utf8_lossy(std::string_view bytes);

}  // namespace dovra::db
