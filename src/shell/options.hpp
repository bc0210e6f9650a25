#pragma once

#include <filesystem>
#include <optional>

namespace dovra::shell {

// What the command line may change. A user never needs either: they exist
// for WebDriver and for tests that must not touch the user's own data.
struct Options {
  // Lets WebKitWebDriver drive the one window.
  bool automation = false;
  // Replaces the application data directory (saved connections and the web
  // view's storage live there).
  std::optional<std::filesystem::path> data_dir;
};

// Unknown arguments are ignored: GTK has taken its own by then.
Options parse_options(int argc, char** argv);

}  // namespace dovra::shell
