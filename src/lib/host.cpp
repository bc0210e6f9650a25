#include "lib/host.hpp"

#include <glib.h>

#include "config/app_config.hpp"

namespace dovra {

std::string home_directory() {
  const char* home = g_getenv("HOME");
  if (home == nullptr || *home == '\0') home = g_get_home_dir();
  return home != nullptr ? std::string(home) : std::string();
}

Result<std::filesystem::path> default_app_data_dir() {
  // GLib caches the environment on first use; read it directly so that a
  // test (or --data-dir) that changes it is honoured.
  const char* xdg = g_getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg != nullptr && g_path_is_absolute(xdg)) {
    base = xdg;
  } else {
    const std::string home = home_directory();
    if (home.empty()) return err("no home directory is known");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / config::kIdentifier;
}

}  // namespace dovra
