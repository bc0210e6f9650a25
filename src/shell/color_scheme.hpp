#pragma once

namespace dovra::shell {

// Follows the desktop's light or dark preference (the settings portal's
// org.freedesktop.appearance color-scheme), now and whenever it changes, by
// GTK's prefer-dark setting, which the web view's prefers-color-scheme
// follows too. Without a session bus or a portal nothing changes and nothing
// is reported: the desktop's theme stays as it is.
void follow_desktop_color_scheme();

}  // namespace dovra::shell
