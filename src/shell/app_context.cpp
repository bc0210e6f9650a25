/*
 * Gathers the compiled-in parts into one AppContext and refuses it when the start page or the icon
 * does not fit.
 */
#include "shell/app_context.hpp"

namespace dovra::shell {

Result<AppContext> build_app_context() {
  AppContext c{&config::kMainWindow, config::kPageFacilities, asset_table(),
               std::span<const unsigned char>(config::kWindowIconRgba)};
  std::string page("/");
  page += c.window->page;
  if (find_asset(c.assets, page) == nullptr) return err("the page " + page + " is not embedded");
  // Four bytes per pixel: a side of 64 needs 16384 bytes.
  if (c.icon_rgba.size() != 4u * config::kWindowIconSize * config::kWindowIconSize)
    return err("the window icon has the wrong size");
  return c;
}

}  // namespace dovra::shell
