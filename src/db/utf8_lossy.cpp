/*
 * Copies well-formed sequences unchanged and puts a replacement character in place of each
 * malformed stretch.
 */
#include "db/utf8_lossy.hpp"

#include <cstddef>

#include "base/utf8.hpp"

namespace dovra::db {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Step step = decode_utf8(bytes, i);
    if (step.length > 0) {
      out.append(bytes.substr(i, step.length));
      i += step.length;
    } else {
      out.append(kReplacement);
      // Skips the whole stretch, so E2 82 at the end adds one replacement, not two.
      i += step.ill_formed_length;
    }
  }
  return out;
}

}  // namespace dovra::db
