#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace dovra::shell {

// The directory entry a write replaces once the symbolic links of its path
// are followed: the folder, held open so that the folder checked is the one
// written in, the name in it, and the file there now, if any.
struct WriteTarget {
  UniqueFd folder;
  std::string name;
  std::optional<struct stat> existing;
};

// Walks the absolute `path` one name at a time, as the kernel would,
// following at most 40 symbolic links, each only where the kernel's
// protected-links rule follows it, whatever the machine's setting: a link in
// a folder that is sticky and writable by all is followed only when it
// belongs to this user or to the folder's owner. Otherwise another account
// could aim the user's write at any file of the user's. The last name need
// not exist; every folder on the way must.
Result<WriteTarget> find_write_target(const std::string& path);

}  // namespace dovra::shell
