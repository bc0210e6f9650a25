#pragma once

#include "shell/facilities.hpp"
#include "shell/picked_files.hpp"

namespace dovra::shell {

// "plugin:fs|read_text_file" {path} -> the text;
// "plugin:fs|write_text_file" {path, contents} -> null;
// "plugin:fs|write_file" {path, data: <the bytes in base64>} -> null.
// Only paths in `picked`.
void add_file_facilities(Facilities& facilities, const PickedFiles& picked);

}  // namespace dovra::shell
