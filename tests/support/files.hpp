#pragma once

#include <filesystem>
#include <string>

namespace dovra::testing {

// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Replaces the file with exactly `text`.
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace dovra::testing
