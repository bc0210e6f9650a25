#pragma once

#include "shell/facilities.hpp"

namespace dovra::shell {

// "plugin:clipboard-manager|read_text" {} -> the clipboard's text ("" when it
// holds none). Reading text only: the page writes the clipboard through the
// web view itself.
void add_clipboard_facility(Facilities& facilities);

}  // namespace dovra::shell
