/*
 * Scans the arguments after the program's name; a repeated data directory replaces the earlier
 * one.
 */
#include "shell/options.hpp"

#include <string_view>

namespace dovra::shell {

Options parse_options(int argc, char** argv) {
  Options o;
  constexpr std::string_view kDataDir = "--data-dir=";
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--automation") {
      o.automation = true;
    } else if (a.starts_with(kDataDir) && a.size() > kDataDir.size()) {
      std::filesystem::path dir(a.substr(kDataDir.size()));
      std::error_code ec;
      auto abs = std::filesystem::absolute(dir, ec);
      // Absolute, so a later change of working directory cannot move it; on error the path stays
      // as given.
      o.data_dir = ec ? dir : abs;
    }
  }
  return o;
}

}  // namespace dovra::shell
