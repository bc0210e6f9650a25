#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dovra::db {

// Splits one Redis command line into its words, the way the Redis editor
// means them: Unicode space characters separate words; a single or double
// quote opens a stretch that runs to the same quote (or the end of the line)
// in which spaces, the other quote and backslashes are ordinary; quoted and
// unquoted pieces that touch join into one word. There is no escape
// character, and no word is ever empty (so '' adds nothing). Never fails.
std::vector<std::string> redis_tokenize(std::string_view line);

}  // namespace dovra::db
