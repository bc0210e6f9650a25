// The CSV import: any file content is loaded into SQLite or refused with a
// text, never crashes.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "db/sqlite/csv_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path =
      "/tmp/dovra-fuzz-csv-" + std::to_string(::getpid()) + ".csv";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto pool = dovra::db::load_csv_into_sqlite(path);
  if (!pool && pool.error().empty()) __builtin_trap();
  (void)dovra::db::csv_table_name_for_path(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
