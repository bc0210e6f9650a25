#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/facilities.hpp"

namespace dovra::shell {

// True for the schemes the desktop may be asked to open (http, https,
// mailto, tel); never for local paths.
bool opener_allows(std::string_view url);

// "plugin:opener|open_url" {url} -> null, opened with the desktop's default
// handler. The page's own client calls it for the link clicks the desktop
// should open (ui/src/ipc/links.ts).
void add_opener_facility(Facilities& facilities);

}  // namespace dovra::shell
