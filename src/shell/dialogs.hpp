#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "shell/facilities.hpp"
#include "shell/picked_files.hpp"

namespace dovra::shell {

// Answers given in advance for the next dialogs, so end-to-end tests can
// drive imports, exports and file pickers without a desktop file chooser.
// Exists only under --automation; each answer is a path or a cancel (none).
class ScriptedDialogs {
 public:
  void push(std::optional<std::string> answer);
  // The oldest answer not yet used, if any; records the dialog's arguments.
  std::optional<std::optional<std::string>> take(const char* kind, const Json& args);
  // {kind, args} of the last dialog that took an answer, or null.
  Json last() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  Json last_;
};

// "plugin:dialog|open" {title?, filters?: [{name, extensions}]} and
// "plugin:dialog|save" {title?, defaultPath?, filters?}: the desktop's file
// choosers, modal to `parent`. Each answers the chosen path or null when the
// user cancels; a chosen path joins `picked`, to be read (open) or written
// (save) by the page that asked. With `scripted`, a queued
// answer is used instead of showing the chooser.
void add_dialog_facilities(Facilities& facilities, GtkWindow* parent, PickedFiles& picked,
                           ScriptedDialogs* scripted = nullptr);

}  // namespace dovra::shell
