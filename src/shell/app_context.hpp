#pragma once

#include <span>

#include "config/app_config.hpp"
#include "base/result.hpp"
#include "shell/asset_table.hpp"

namespace dovra::shell {

// Everything the window is built from, all of it compiled in: the
// configuration, the embedded page and the window icon.
struct AppContext {
  const config::WindowConfig* window;
  std::span<const std::string_view> page_facilities;
  std::span<const Asset> assets;
  std::span<const unsigned char> icon_rgba;  // kWindowIconSize squared, RGBA
};

// Checks that the generated parts fit together (the page is in the table,
// the icon has its size); a failure means a broken build.
Result<AppContext> build_app_context();

}  // namespace dovra::shell
