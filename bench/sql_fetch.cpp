// Result transfer: a PostgreSQL SELECT of 100,000 rows x 10 mixed columns
// through execute_query (dispatcher, engine, cell mapping, JSON answer text)
// against `psql -At -c` of the same query to /dev/null, in the same run.
// Prints the best and median wall time of each, their ratio, and the peak
// memory of both processes.
//
//   eval "$(scripts/test-services start)"
//   build/bench/sql_fetch_bench [rows [runs]]        (100000, 5)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/command_table.hpp"
#include "lib/app.hpp"
#include "base/uuid.hpp"
#include "support/fake_host.hpp"

using dovra::Json;
using namespace dovra::bench;

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string host = env("DOVRA_TEST_PG_HOST"), port = env("DOVRA_TEST_PG_PORT"),
                    user = env("DOVRA_TEST_PG_USER"), password = env("DOVRA_TEST_PG_PASSWORD"),
                    database = env("DOVRA_TEST_PG_DATABASE");

  dovra::testing::FakeHost host_iface;
  dovra::App app(host_iface, dovra::command_table());
  Json config = {{"id", "bench"},        {"name", "bench"},         {"db_type", "postgresql"},
                 {"host", host},         {"port", std::stoi(port)}, {"username", user},
                 {"password", password}, {"database", database},    {"filename", nullptr},
                 {"ssh_tunnel", nullptr}};
  auto connected = call(app, "connect", {{"config", config}});
  if (!connected.ok) {
    std::fprintf(stderr, "connect: %s\n", connected.text.c_str());
    return 1;
  }
  const std::string id = connected.json().get<std::string>();
  std::string table = "dovra_bench_fetch_" + dovra::new_uuid_v4().substr(0, 8);
  auto exec = [&](const std::string& sql) {
    auto r = call(app, "execute_query",
                  {{"connectionId", id},
                   {"database", database},
                   {"query", sql},
                   {"queryId", dovra::new_uuid_v4()}});
    if (!r.ok) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), r.text.c_str());
      std::exit(1);
    }
    return std::move(r.text);
  };
  exec("CREATE TABLE " + table +
       " AS SELECT g AS id, g * 7 AS n, (g * 1.5)::float8 AS f, 'name ' || g AS name, "
       "g % 2 = 0 AS flag, TIMESTAMP '2024-01-01' + g * INTERVAL '1 minute' AS ts, "
       "(g / 3.0)::numeric(12,4) AS num, md5(g::text) AS hash, g::int8 * 1000000 AS big, "
       "jsonb_build_object('k', g, 'tag', 'x') AS doc FROM generate_series(1, " +
       std::to_string(rows) + ") g");
  const std::string select = "SELECT * FROM " + table;

  const std::string conninfo =
      "host=" + host + " port=" + port + " user=" + user + " dbname=" + database;
  auto run_psql = [&] {
    auto c = run_child({"psql", "-X", "-At", "-c", select, conninfo}, {"PGPASSWORD=" + password});
    if (c.status != 0) {
      std::fprintf(stderr, "psql failed (status %d)\n", c.status);
      std::exit(1);
    }
    return c;
  };
  // One untimed run of each: the first scan of a new table also writes its
  // hint bits, which neither side should be charged for.
  exec(select);
  run_psql();

  // Interleaved, so that a busy machine weighs on both alike.
  std::vector<double> dovra_ms, dovra_fetch_ms, psql_ms;
  std::size_t answer_bytes = 0;
  double psql_memory = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto answer = exec(select);
    dovra_ms.push_back(ms_since(t0));
    answer_bytes = answer.size();
    auto at = answer.rfind("\"execution_time_ms\":");
    dovra_fetch_ms.push_back(std::atof(answer.c_str() + at + 20));
    auto c = run_psql();
    psql_ms.push_back(c.wall_ms);
    psql_memory = std::max(psql_memory, c.peak_memory_mib);
  }
  const double dovra_memory = peak_memory_mib();
  exec("DROP TABLE " + table);

  std::printf("fetch: %ld rows x 10 columns, %d runs each, answer %.1f MiB of JSON\n", rows, runs,
              answer_bytes / 1048576.0);
  std::printf("  %-28s %s\n", "dovra execute_query -> JSON",
              best_and_median(dovra_ms, 8, 1).c_str());
  std::printf("    of which query and transfer (execution_time_ms) median %8.1f ms\n",
              median(dovra_fetch_ms));
  std::printf("  %-28s %s\n", "psql -At -c > /dev/null", best_and_median(psql_ms, 8, 1).c_str());
  std::printf("  ratio dovra/psql (median)    %.2fx   (goal <= 1.5x)\n",
              median(dovra_ms) / median(psql_ms));
  std::printf("  peak memory: dovra process %.1f MiB, psql %.1f MiB\n", dovra_memory, psql_memory);
  return 0;
}
