// Table pages: one page of 100 rows of a 1,000,000-row PostgreSQL table
// sorted by an indexed column, asked for through the dispatcher as the page
// asks for it (get_table_data: the count, the page, the cells to JSON and the
// answer's text). The reference is psql running the same count and page
// statements over one session, its output thrown away; psql's start-up and
// login are measured apart and taken off.
//
// The table lives in a database of its own, made here and dropped at the
// end, on the server of scripts/test-services (DOVRA_TEST_PG_*).
//
//   build/bench/table_page_bench [iterations]   (10)

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/command_table.hpp"
#include "db/dispatch/connection_pool.hpp"
#include "db/order_clause.hpp"
#include "lib/app.hpp"
#include "models/connection_config.hpp"
#include "support/fake_host.hpp"

using dovra::Json;
using namespace dovra::bench;

namespace {

// Sets both the size of the filled table and the row_count each page must report. It has to stay
// above the last offset asked for by more than a page (500,000 + 100), or the check for a full
// page fails.
constexpr std::int64_t kRows = 1'000'000;
constexpr std::int64_t kPageSize = 100;

Json pg_config(const std::string& database) {
  return Json{{"id", "bench"},
              {"name", "bench"},
              {"db_type", "postgresql"},
              {"host", env("DOVRA_TEST_PG_HOST")},
              {"port", std::stoi(env("DOVRA_TEST_PG_PORT"))},
              {"username", env("DOVRA_TEST_PG_USER")},
              {"password", env("DOVRA_TEST_PG_PASSWORD")},
              {"database", database},
              {"filename", nullptr},
              {"ssh_tunnel", nullptr}};
}

// The database made for the run, dropped on every way out.
std::shared_ptr<dovra::db::ConnectionPool> g_admin;
// Doubles as the flag for work left to do: empty means there is nothing to drop.
std::string g_database;

// Runs from the end of main and again as an exit handler; the second call finds the name cleared
// and returns at once.
void drop_database() {
  if (!g_admin || g_database.empty()) return;
  // Goes through the admin pool, which is connected to another database, because a session cannot
  // drop the one it is in. FORCE ends sessions still open there, such as those left when a failed
  // step exits early.
  auto r = g_admin->execute_raw("DROP DATABASE IF EXISTS " + g_database + " WITH (FORCE)");
  if (!r) std::fprintf(stderr, "drop %s: %s\n", g_database.c_str(), r.error().c_str());
  // Cleared even after a failed drop, so the error is printed once and not tried again at exit.
  g_database.clear();
}

// std::exit runs the atexit handlers, so a failure after the handler is registered still drops the
// database.
void must(const dovra::Result<dovra::models::QueryResult>& r, const std::string& what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), r.error().c_str());
    std::exit(1);
  }
}

// Whole psql run over `script`, in ms.
double psql_run(const std::string& database, const std::filesystem::path& script) {
  // Without ON_ERROR_STOP psql exits with 0 although a statement of the script failed, and the
  // failed run would be timed as a good one. -X keeps a personal psqlrc out of the timing. The
  // password comes from PGPASSWORD, which main sets first.
  const auto c = run_child({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h",
                            env("DOVRA_TEST_PG_HOST"), "-p", env("DOVRA_TEST_PG_PORT"), "-U",
                            env("DOVRA_TEST_PG_USER"), "-d", database, "-f", script.string(), "-o",
                            "/dev/null"});
  if (c.status != 0) {
    std::fprintf(stderr, "psql failed (status %d) on %s\n", c.status, script.c_str());
    std::exit(1);
  }
  return c.wall_ms;
}

struct Case {
  const char* label;
  std::int64_t page;
  const char* sort_dir;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // atoi gives 0 for text that is no number; at least one iteration keeps the samples non-empty
  // and the division per page defined.
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string home = env("DOVRA_TEST_PG_DATABASE");
  setenv("PGPASSWORD", env("DOVRA_TEST_PG_PASSWORD").c_str(), 1);
  // The process id keeps runs side by side apart. Lower-case letters, digits and underscores let
  // the name stand unquoted in the SQL.
  const std::string database = "dovra_bench_pages_" + std::to_string(getpid());

  auto admin_config = dovra::models::read_connection_config(pg_config(home));
  auto admin = dovra::db::ConnectionPool::connect(admin_config.value());
  if (!admin) {
    std::fprintf(stderr, "%s\n", admin.error().c_str());
    return 1;
  }
  // The globals are set only after this succeeds, so a failed creation leaves the exit handler
  // nothing to drop.
  must((*admin)->execute_raw("CREATE DATABASE " + database), "create database");
  g_admin = *admin;
  g_database = database;
  std::atexit(drop_database);

  std::printf("table pages: %lld rows, pages of %lld, sorted by an indexed column, %d runs each\n",
              static_cast<long long>(kRows), static_cast<long long>(kPageSize), iterations);
  {
    auto t = Clock::now();
    auto loader = dovra::db::ConnectionPool::connect(
        dovra::models::read_connection_config(pg_config(database)).value());
    if (!loader) return 1;
    must((*loader)->execute_raw(
             "CREATE TABLE items (id bigint PRIMARY KEY, name text NOT NULL, score integer NOT "
             "NULL, amount numeric(12,2), created timestamptz, active boolean)"),
         "create table");
    // 1000003 is a prime above the row count, so the scores are all different and the sort has no
    // ties: i = 1 gives 7919, i = 127 gives 1005713 - 1000003 = 5710. The bigint cast is needed
    // because the product reaches 7.9 billion, beyond a 32-bit integer.
    must((*loader)->execute_raw(
             "INSERT INTO items SELECT i, 'item ' || i, (i::bigint * 7919) % 1000003, (i % 100000) "
             "/ "
             "100.0, timestamptz '2024-01-01' + i * interval '1 second', i % 3 = 0 FROM "
             "generate_series(1, " +
             std::to_string(kRows) + ") AS i"),
         "fill table");
    must((*loader)->execute_raw("CREATE INDEX items_score ON items (score)"), "index");
    // Sets the visibility map, which lets the count use an index-only scan, and gives the planner
    // its statistics. VACUUM cannot run inside a transaction block, so it must stay a statement of
    // its own.
    must((*loader)->execute_raw("VACUUM ANALYZE items"), "vacuum");
    std::printf("setup: %.0f ms\n\n", ms_since(t));
  }

  dovra::testing::FakeHost host;
  int status = 0;
  {
    dovra::App app(host, dovra::command_table());
    auto connected = call(app, "connect", {{"config", pg_config(database)}});
    if (!connected.ok) {
      std::fprintf(stderr, "connect: %s\n", connected.text.c_str());
      return 1;
    }
    const std::string id = connected.json().get<std::string>();
    const auto dir = std::filesystem::temp_directory_path() / database;
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "baseline.sql") << "SELECT 1;\n"; }

    const Case cases[] = {{"first page, ascending", 0, "asc"},
                          {"first page, descending", 0, "DESC"},
                          {"page 5000 (offset 500000)", 5000, "asc"}};
    std::printf("%-28s %12s %12s %8s\n", "", "dovra ms", "psql ms", "ratio");
    for (const auto& c : cases) {
      const Json args{{"connectionId", id},   {"database", database},  {"table", "items"},
                      {"page", c.page},       {"pageSize", kPageSize}, {"sortCol", "score"},
                      {"sortDir", c.sort_dir}};
      const auto offset = c.page * kPageSize;
      const std::string count_sql = "SELECT COUNT(*) FROM public.\"items\";\n";
      // The clause comes from the program's own builder, with the same column and direction as the
      // request.
      const std::string page_sql = "SELECT * FROM public.\"items\"" +
                                   dovra::db::build_order_clause("score", c.sort_dir, '"') +
                                   " LIMIT " + std::to_string(kPageSize) + " OFFSET " +
                                   std::to_string(offset) + ";\n";
      {
        // The inner block closes the stream, so the whole script is on disk before psql reads it.
        // Each case overwrites the previous one's script.
        std::ofstream script(dir / "pages.sql");
        for (int i = 0; i < iterations; ++i) script << count_sql << page_sql;
      }
      // Warm both: the cache, the plan, the pool's connection.
      for (int i = 0; i < 3; ++i) {
        auto a = call(app, "get_table_data", args);
        if (!a.ok) {
          std::fprintf(stderr, "get_table_data: %s\n", a.text.c_str());
          return 1;
        }
        auto page = a.json();
        // A short page or wrong count would make the timings meaningless, so it stops the run.
        if (page["rows"].size() != static_cast<std::size_t>(kPageSize) ||
            page["row_count"] != kRows) {
          std::fprintf(stderr, "unexpected page: %zu rows, count %s\n", page["rows"].size(),
                       page["row_count"].dump().c_str());
          return 1;
        }
      }
      psql_run(database, dir / "pages.sql");

      // Alternate the two in rounds so that both see the same server state.
      std::vector<double> dovra_ms;
      std::vector<double> psql_ms;
      constexpr int kRounds = 3;
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < iterations; ++i) {
          auto t = Clock::now();
          auto a = call(app, "get_table_data", args);
          dovra_ms.push_back(ms_since(t));
          if (!a.ok) return 1;
        }
        const double base = psql_run(database, dir / "baseline.sql");
        const double all = psql_run(database, dir / "pages.sql");
        // The baseline run holds psql's start, login and a trivial SELECT. With 10 iterations, 120
        // ms in all and a baseline of 20 ms give 10 ms a page. Each round adds one such mean,
        // against one sample per call on the other side.
        psql_ms.push_back((all - base) / iterations);
      }
      const double d = median(dovra_ms);
      const double p = median(psql_ms);
      std::printf("%-28s %12.2f %12.2f %7.2fx\n", c.label, d, p, d / p);
      // A missed goal doesn't stop the remaining cases; it ends in exit status 3, distinct from
      // the 1 of a failed run. For example, 13 ms against 10 ms is 1.3 and misses.
      if (d / p > 1.2) status = 3;
    }
    std::filesystem::remove_all(dir);
    call(app, "disconnect", {{"connectionId", id}});
  }
  // Called after the block above has destroyed the app, and before the verdict is printed.
  drop_database();
  std::printf("\ngoal: at most 1.2x psql%s\n", status == 0 ? " (met)" : " (NOT met)");
  return status;
}
