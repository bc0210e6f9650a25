#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace dovra::shell {

// The files the page may read or write: exactly those the user chose in an
// open or save dialog during this run. Paths are compared in their absolute,
// normalised form ("." and ".." resolved, repeated "/" folded), so another
// spelling of a chosen path still matches and no spelling reaches elsewhere.
class PickedFiles {
 public:
  void allow(std::string_view path);
  bool allowed(std::string_view path) const;

  // The whole file as text; invalid UTF-8 is replaced, never refused.
  Result<std::string> read_text(std::string_view path) const;
  // Replaces the file, or creates it, with exactly these bytes. The old
  // content survives a failed write.
  Status write(std::string_view path, std::string_view bytes) const;

 private:
  Result<std::string> checked(std::string_view path) const;

  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

}  // namespace dovra::shell
