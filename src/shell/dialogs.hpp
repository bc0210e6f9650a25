#pragma once

#include <gtk/gtk.h>

#include "shell/facilities.hpp"
#include "shell/picked_files.hpp"

namespace dovra::shell {

// "plugin:dialog|open" {title?, filters?: [{name, extensions}]} and
// "plugin:dialog|save" {title?, defaultPath?, filters?}: the desktop's file
// choosers, modal to `parent`. Each answers the chosen path or null when the
// user cancels; a chosen path joins `picked`.
void add_dialog_facilities(Facilities& facilities, GtkWindow* parent, PickedFiles& picked);

}  // namespace dovra::shell
