#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace dovra {

// Text a C library takes as a NUL-terminated string would end at its first
// NUL and silently mean something shorter (another database, the first
// statement only): such text is refused instead.
//   refuse_nul("a\0b", "database name")
//     == "Invalid database name: it contains a NUL character"
inline Status refuse_nul(std::string_view text, std::string_view what) {
  if (text.find('\0') == std::string_view::npos) return ok_status();
  std::string e = "Invalid ";
  e.append(what).append(": it contains a NUL character");
  return err(std::move(e));
}

}  // namespace dovra
