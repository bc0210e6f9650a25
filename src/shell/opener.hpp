#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/facilities.hpp"

namespace dovra::shell {

// True for the schemes the desktop may be asked to open (http, https,
// mailto, tel); never for local paths.
bool opener_allows(std::string_view url);

// "plugin:opener|open_url" {url} -> null, opened with the desktop's default
// handler.
void add_opener_facility(Facilities& facilities);

// The link rule, run in the page before its own scripts: a main-button click
// that the page did not handle, without Meta or Alt, on a link that opens a
// new window (or with Ctrl or Shift held) to an address the opener allows is
// opened by the desktop instead of the web view.
void install_link_rule(WebKitUserContentManager* content);

}  // namespace dovra::shell
