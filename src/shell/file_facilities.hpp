#pragma once

#include "lib/task_pool.hpp"
#include "shell/facilities.hpp"
#include "shell/picked_files.hpp"

namespace dovra::shell {

// "plugin:fs|read_text_file" {path} -> the text;
// "plugin:fs|write_text_file" {path, contents, secret?} -> null;
// "plugin:fs|write_file" {path, data: <the bytes in base64>} -> null.
// Only paths in `picked`, for the use they were picked for, by the page that
// picked them. `secret` true makes a new file private to the user. The
// files are read and written on `tasks`, never on the window's thread.
void add_file_facilities(Facilities& facilities, const PickedFiles& picked, TaskPool& tasks);

}  // namespace dovra::shell
