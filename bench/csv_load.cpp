// CSV load: a 1,000,000-row, 10-column CSV file opened as a "csv" connection
// through the dispatcher (parse, in-memory table, inserts) against the
// sqlite3 shell's `.import --csv` into :memory:, in the same run. Prints the
// wall times, their ratio and the peak memory of both processes.
//
//   build/bench/csv_load_bench [rows [runs]]        (1000000, 3)

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/command_table.hpp"
#include "lib/app.hpp"
#include "support/fake_host.hpp"

using dovra::Json;
using namespace dovra::bench;

namespace {

// Values are computed from the row number, so a given row count produces the same bytes on every
// run.
void write_file(const std::filesystem::path& path, long rows) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  out << "id,customer,email,city,amount,quantity,status,order_date,note,code\n";
  static const char* kCities[] = {"London", "Paris", "New York", "Tokyo", "Sao Paulo"};
  static const char* kStatus[] = {"delivered", "shipped", "processing", "cancelled"};
  for (long i = 1; i <= rows; ++i) {
    line.clear();
    line += std::to_string(i);
    line += ",Customer ";
    line += std::to_string(i % 9973);
    line += ",user";
    line += std::to_string(i);
    line += "@example.com,";
    line += kCities[i % 5];
    line += ',';
    // to_string prints six decimals and substr keeps seven characters: row 12345 gives 123.450000,
    // cut to 123.450.
    line += std::to_string(i % 100000 / 100.0).substr(0, 7);
    line += ',';
    line += std::to_string(i % 17 + 1);
    line += ',';
    line += kStatus[i % 4];
    line += ",2024-";
    // Month and day are not zero-padded: row 1 gives 2024-2-2.
    line += std::to_string(i % 12 + 1);
    line += '-';
    line += std::to_string(i % 28 + 1);
    // Every tenth row has a comma inside quotes, so a parser cannot simply split at commas.
    line += (i % 10 == 0) ? ",\"quoted, with comma\"," : ",plain note,";
    // 7919 and 1000003 are both prime, so the first 1000003 rows get distinct codes; row 127 gives
    // 1005713 - 1000003 = 5710.
    line += std::to_string(i * 7919 % 1000003);
    line += '\n';
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  // The process id keeps benchmarks running at the same time out of each other's directory.
  auto dir =
      std::filesystem::temp_directory_path() / ("dovra-csv-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "orders.csv";
  write_file(file, rows);
  // Read now because the report is printed after the directory is removed.
  const auto bytes = std::filesystem::file_size(file);

  dovra::testing::FakeHost host;
  std::vector<double> dovra_ms;
  {
    // The enclosing block destroys the App before sqlite3 starts, while the host it refers to
    // lives on.
    dovra::App app(host, dovra::command_table());
    Json config = {{"id", "bench"},        {"name", "bench"}, {"db_type", "csv"},
                   {"host", ""},           {"port", 0},       {"username", ""},
                   {"password", ""},       {"database", ""},  {"filename", file.string()},
                   {"ssh_tunnel", nullptr}};
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto r = call(app, "connect", {{"config", config}});
      // Taken before the reply is checked, so the figure covers the connect call alone; the count
      // query and the disconnect stay outside it.
      dovra_ms.push_back(ms_since(t0));
      if (!r.ok) {
        std::fprintf(stderr, "connect: %s\n", r.text.c_str());
        return 1;
      }
      auto id = r.json().get<std::string>();
      auto count = call(app, "execute_query",
                        {{"connectionId", id},
                         {"database", ""},
                         {"query", "SELECT count(*) FROM orders"},
                         {"queryId", "q"}});
      if (i == 0) std::printf("dovra loaded: %s\n", count.text.c_str());
      call(app, "disconnect", {{"connectionId", id}});
    }
  }
  // This is a high-water mark: it still reflects the loads although the App is gone, and also
  // covers writing the file, but not the sqlite3 children.
  const double dovra_memory = peak_memory_mib();

  std::vector<double> shell_ms;
  double shell_memory = 0;
  for (int i = 0; i < runs; ++i) {
    // The shell runs these arguments in order. The count has to share a process with the import,
    // since a :memory: database ends with its process; the wall time therefore includes start-up
    // and both steps.
    auto c = run_child({"sqlite3", ":memory:", ".import --csv " + file.string() + " orders",
                        "SELECT count(*) FROM orders"});
    shell_ms.push_back(c.wall_ms);
    shell_memory = std::max(shell_memory, c.peak_memory_mib);
    if (c.status != 0) {
      std::fprintf(stderr, "sqlite3 failed (status %d)\n", c.status);
      return 1;
    }
  }
  std::filesystem::remove_all(dir);

  std::printf("csv load: %ld rows x 10 columns (%.1f MiB), %d runs each\n", rows, bytes / 1048576.0,
              runs);
  std::printf("  %-28s %s\n", "dovra connect (csv)", best_and_median(dovra_ms, 8, 1).c_str());
  std::printf("  %-28s %s\n", "sqlite3 .import :memory:", best_and_median(shell_ms, 8, 1).c_str());
  // Below 1 means the connect was faster: medians of 900 and 1200 ms print 0.75x.
  std::printf("  ratio dovra/sqlite3 (median) %.2fx   (goal <= 1.0x)\n",
              median(dovra_ms) / median(shell_ms));
  std::printf("  peak memory: dovra process %.1f MiB, sqlite3 %.1f MiB\n", dovra_memory,
              shell_memory);
  return 0;
}
