#pragma once

#include "lib/task_pool.hpp"
#include "shell/facilities.hpp"
#include "shell/picked_files.hpp"

namespace dovra::shell {

// "plugin:fs|read_text_file" {path} -> the text;
// "plugin:fs|write_text_file" {path, secret?} + the text in UTF-8 -> null;
// "plugin:fs|write_file" {path} + the bytes -> null.
// A write's contents are the bytes the call carries after its text
// (FacilityCall::bytes). Only paths in `picked`, for the use they were
// picked for, by the page that picked them. `secret` true makes the file
// readable by its owner only. The files are read and written on `tasks`,
// never on the window's thread.
void add_file_facilities(Facilities& facilities, const PickedFiles& picked, TaskPool& tasks);

}  // namespace dovra::shell
