/*
 * Moves whole files between disk and strings for tests, in binary mode so that bytes are not
 * translated.
 */
#include "support/files.hpp"

#include <fstream>
#include <sstream>

namespace dovra::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace dovra::testing
