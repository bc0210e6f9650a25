#include "persistence/connections_store.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"
#include "persistence/secret_store.hpp"

namespace dovra::persistence {

namespace {

using models::ConnectionConfig;

constexpr const char* kFileName = "connections.json";

// The wording the page shows for an operating-system failure.
std::string os_error(int code) {
  return std::string(g_strerror(code)) + " (os error " + std::to_string(code) + ")";
}

Result<std::string> read_text(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return err(os_error(e));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(text)) return err(std::string("stream did not contain valid UTF-8"));
  return text;
}

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(os_error(errno));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

// A crash or a full disk must never leave "connections.json" empty or cut
// short: the text goes to a fresh file beside it (mode 0600) that is flushed
// and then renamed over it, so the old file stays whole until the new one is.
Status write_atomically(const std::filesystem::path& path, std::string_view text) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return err(os_error(errno));
  Status written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) written = err(os_error(errno));
  if (::close(fd) != 0 && written) written = err(os_error(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = err(os_error(errno));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename reaches the disk with the directory. The new file is in place
  // and readable either way, so a directory that cannot be flushed is no
  // failure of the save.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

// The keyring key of a connections file: its absolute path, with the
// directory resolved so that two spellings of one directory share entries.
std::string store_key(const std::filesystem::path& file) {
  std::error_code ec;
  auto dir = std::filesystem::canonical(file.parent_path(), ec);
  if (ec) return std::filesystem::absolute(file, ec).string();
  return (dir / file.filename()).string();
}

// Stores whose last load in this process could not read the keyring. The page
// then holds empty secret fields that mean "unknown", and the save of that
// list must not erase the entries the keyring still has for them.
std::mutex unread_mutex;
std::set<std::string> unread_stores;

void mark_unread(const std::string& store, bool unread) {
  std::lock_guard lock(unread_mutex);
  if (unread) {
    unread_stores.insert(store);
  } else {
    unread_stores.erase(store);
  }
}

bool was_unread(const std::string& store) {
  std::lock_guard lock(unread_mutex);
  return unread_stores.count(store) != 0;
}

struct FileRead {
  std::vector<ConnectionConfig> list;  // the records that could be read
  std::optional<std::string> problem;  // why the file could not be read whole
};

FileRead read_list(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return {{}, "Failed to read connections: " + text.error()};
  auto list = models::parse_connection_configs(*text);
  if (!list)
    return {models::readable_connection_configs(*text), "Failed to parse connections: " + list.error()};
  return {std::move(list).value(), std::nullopt};
}

// A file that is there and cannot be read whole keeps its bytes under a new
// name with the time, before anything replaces it. It is linked, not
// copied: an unreadable file may not be readable at all, and the original
// name keeps it until the new list is in place.
Status set_aside_if_unreadable(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return ok_status();
  if (!read_list(path).problem) return ok_status();
  GDateTime* now = g_date_time_new_now_local();
  gchar* stamp = g_date_time_format(now, "%Y%m%d-%H%M%S");
  std::string base = (path.parent_path() / kSetAsidePrefix).string() + stamp;
  g_free(stamp);
  g_date_time_unref(now);
  for (int n = 1;; ++n) {
    std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (::link(path.c_str(), aside.c_str()) == 0) return ok_status();
    if (errno != EEXIST || n >= 100)
      return err("the file could not be read and could not be set aside: " + os_error(errno));
  }
}

// True while a file set aside by save is beside the list.
bool has_set_aside(const std::filesystem::path& path) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    if (e.path().filename().string().rfind(kSetAsidePrefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> get_connections_file(Host& host) {
  auto dir = host.app_data_dir();
  if (!dir) return err("Failed to get app data dir: " + dir.error());
  // Missing parents are made private too, as the XDG rules ask.
  if (g_mkdir_with_parents(dir->c_str(), 0700) != 0)
    return err("Failed to create app dir: " + os_error(errno));
  return *dir / kFileName;
}

Result<std::vector<ConnectionConfig>> load(Host& host, std::string* unreadable) {
  auto path = get_connections_file(host);
  if (!path) return std::move(path).take_error();
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return std::vector<ConnectionConfig>{};
  auto [list, problem] = read_list(*path);
  if (problem && unreadable != nullptr) *unreadable = *problem;
  std::string store = store_key(*path);
  SecretStore secrets(store);
  // A keyring that cannot be read, or that keeps some secrets locked, leaves
  // those secret fields empty: the list itself must stay usable.
  mark_unread(store, !secrets.fill(list));
  return list;
}

Status save(Host& host, const std::vector<ConnectionConfig>& list) {
  auto path = get_connections_file(host);
  if (!path) return std::move(path).take_error();
  if (auto kept = set_aside_if_unreadable(*path); !kept)
    return err("Failed to write connections: " + kept.error());
  std::string store = store_key(*path);
  SecretStore secrets(store);

  // New values go in before the file changes and stale entries go only after
  // it changed, so that whichever file is on disk finds its secrets.
  Status stored = secrets.put(list);

  std::vector<ConnectionConfig> blanked;
  blanked.reserve(list.size());
  for (const auto& c : list) blanked.push_back(without_secrets(c));
  std::string text;
  try {
    text = models::write_connection_configs_pretty(blanked);
  } catch (const std::exception& e) {
    return err(std::string("Failed to serialize connections: ") + e.what());
  }
  if (auto w = write_atomically(*path, text); !w)
    return err("Failed to write connections: " + w.error());

  Status removed = secrets.remove_stale(list, was_unread(store), has_set_aside(*path));
  const Status& failed = !stored ? stored : removed;
  if (failed) return ok_status();
  // With no keyring at all and no secret to keep, nothing was lost.
  bool any_secret = false;
  for (const auto& c : list) any_secret = any_secret || has_secret(c);
  if (secrets.unreachable() && !any_secret) return ok_status();
  return err(
      "Connections saved, but the passwords could not be stored: the desktop keyring is "
      "not available (" +
      failed.error() + ")");
}

}  // namespace dovra::persistence
