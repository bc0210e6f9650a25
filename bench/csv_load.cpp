// CSV load: a 1,000,000-row, 10-column CSV file opened as a "csv" connection
// through the dispatcher (parse, in-memory table, inserts) against the
// sqlite3 shell's `.import --csv` into :memory:, in the same run. Prints the
// wall times, their ratio and the peak memory of both processes.
//
//   build/bench/csv_load_bench [rows [runs]]        (1000000, 3)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/host.hpp"

namespace {

using dovra::Json;
using Clock = std::chrono::steady_clock;

class QuietHost : public dovra::Host {
 public:
  void emit(const std::string&, const Json&) override {}
  dovra::Result<std::filesystem::path> app_data_dir() override { return dovra::err("none"); }
};

class Capture : public dovra::Responder {
 public:
  std::promise<std::pair<bool, std::string>> promise;

 protected:
  void deliver_value(std::string t) override { promise.set_value({true, std::move(t)}); }
  void deliver_error(std::string t) override { promise.set_value({false, std::move(t)}); }
};

std::pair<bool, std::string> run(dovra::App& app, const std::string& name, Json args) {
  auto responder = std::make_shared<Capture>();
  auto f = responder->promise.get_future();
  dovra::dispatch(app, dovra::CommandCall{name, std::move(args), responder});
  return f.get();
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
    line += std::to_string(i % 100000 / 100.0).substr(0, 7);
    line += ',';
    line += std::to_string(i % 17 + 1);
    line += ',';
    line += kStatus[i % 4];
    line += ",2024-";
    line += std::to_string(i % 12 + 1);
    line += '-';
    line += std::to_string(i % 28 + 1);
    line += (i % 10 == 0) ? ",\"quoted, with comma\"," : ",plain note,";
    line += std::to_string(i * 7919 % 1000003);
    line += '\n';
    out << line;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  auto dir =
      std::filesystem::temp_directory_path() / ("dovra-csv-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "orders.csv";
  write_file(file, rows);
  const auto bytes = std::filesystem::file_size(file);

  QuietHost host;
  std::vector<double> dovra_ms;
  {
    dovra::App app(host);
    Json config = {{"id", "bench"},        {"name", "bench"}, {"db_type", "csv"},
                   {"host", ""},           {"port", 0},       {"username", ""},
                   {"password", ""},       {"database", ""},  {"filename", file.string()},
                   {"ssh_tunnel", nullptr}};
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto r = run(app, "connect", {{"config", config}});
      dovra_ms.push_back(ms(Clock::now() - t0));
      if (!r.first) {
        std::fprintf(stderr, "connect: %s\n", r.second.c_str());
        return 1;
      }
      auto id = Json::parse(r.second).get<std::string>();
      auto count = run(app, "execute_query",
                       {{"connectionId", id},
                        {"database", ""},
                        {"query", "SELECT count(*) FROM orders"},
                        {"queryId", "q"}});
      if (i == 0) std::printf("dovra loaded: %s\n", count.second.c_str());
      run(app, "disconnect", {{"connectionId", id}});
    }
  }
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);

  std::vector<double> shell_ms;
  long shell_rss = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    std::fflush(stdout);  // the child must not write our buffered output again
    pid_t pid = fork();
    if (pid == 0) {
      FILE* null = std::freopen("/dev/null", "w", stdout);
      (void)null;
      std::string import = ".import --csv " + file.string() + " orders";
      execlp("sqlite3", "sqlite3", ":memory:", import.c_str(), "SELECT count(*) FROM orders",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    shell_ms.push_back(ms(Clock::now() - t0));
    shell_rss = std::max(shell_rss, ru.ru_maxrss);
    if (status != 0) {
      std::fprintf(stderr, "sqlite3 failed (status %d)\n", status);
      return 1;
    }
  }
  std::filesystem::remove_all(dir);

  std::printf("csv load: %ld rows x 10 columns (%.1f MiB), %d runs each\n", rows, bytes / 1048576.0,
              runs);
  std::printf("  dovra connect (csv)          best %8.1f ms  median %8.1f ms\n",
              *std::min_element(dovra_ms.begin(), dovra_ms.end()), median(dovra_ms));
  std::printf("  sqlite3 .import :memory:     best %8.1f ms  median %8.1f ms\n",
              *std::min_element(shell_ms.begin(), shell_ms.end()), median(shell_ms));
  std::printf("  ratio dovra/sqlite3 (median) %.2fx   (goal <= 1.0x)\n",
              median(dovra_ms) / median(shell_ms));
  std::printf("  peak memory: dovra process %.1f MiB, sqlite3 %.1f MiB\n", self.ru_maxrss / 1024.0,
              shell_rss / 1024.0);
  return 0;
}
