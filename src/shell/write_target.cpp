#include "shell/write_target.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

namespace dovra::shell {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows

std::string failed(const std::string& path, int code) {
  return "Failed to write " + path + ": " + g_strerror(code);
}

bool may_follow(const struct stat& link, const struct stat& folder) {
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  return (folder.st_mode & kShared) != kShared || link.st_uid == geteuid() ||
         link.st_uid == folder.st_uid;
}

// Never through a link: a name that became one since it was checked fails.
UniqueFd open_folder(int at, const char* name) {
  return UniqueFd(openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The names still to walk are a stack, the next one last.
void push_names(std::vector<std::string>& todo, std::string_view text) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = std::min(text.find('/', at), text.size());
    if (end > at) names.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  todo.insert(todo.end(), names.rbegin(), names.rend());
}

std::string child(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

std::string parent(const std::string& folder) {
  std::size_t slash = folder.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

}  // namespace

Result<WriteTarget> find_write_target(const std::string& path) {
  UniqueFd folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return err(failed(path, errno));
  std::string where = "/";  // the folder's name, for the refusal's text
  std::vector<std::string> todo;
  push_names(todo, path);
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      folder = open_folder(folder.get(), "..");
      if (!folder) return err(failed(path, errno));
      where = parent(where);
      continue;
    }
    struct stat st {};
    if (fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && todo.empty()) return WriteTarget{std::move(folder), name, {}};
      return err(failed(path, errno));
    }
    std::string here = child(where, name);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return err(failed(path, ELOOP));
      struct stat held {};
      if (fstat(folder.get(), &held) != 0) return err(failed(path, errno));
      if (!may_follow(st, held)) {
        return err("Refusing to write through the symbolic link " + here +
                   ": it belongs to another user and sits in a folder that everyone can write to");
      }
      // Between the check and the read only those the rule trusts can swap
      // the link: in a shared folder, its owner or the folder's owner.
      char target[PATH_MAX];
      ssize_t n = readlinkat(folder.get(), name.c_str(), target, sizeof target);
      if (n < 0) return err(failed(path, errno));
      if (n == 0 || n == static_cast<ssize_t>(sizeof target))
        return err(failed(path, n == 0 ? ENOENT : ENAMETOOLONG));
      if (target[0] == '/') {
        folder.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) return err(failed(path, errno));
        where = std::string("/");
      }
      push_names(todo, std::string_view(target, static_cast<std::size_t>(n)));
      continue;
    }
    if (todo.empty()) return WriteTarget{std::move(folder), name, st};
    UniqueFd next = open_folder(folder.get(), name.c_str());
    if (!next) return err(failed(path, errno));
    folder = std::move(next);
    where = std::move(here);
  }
  // The walk ended on a folder ("/", or a link naming one through "..").
  return err(failed(path, EISDIR));
}

}  // namespace dovra::shell
