// Result transfer: a PostgreSQL SELECT of 100,000 rows x 10 mixed columns
// through execute_query (dispatcher, engine, cell mapping, JSON answer text)
// against `psql -At -c` of the same query to /dev/null, in the same run.
// Prints the best and median wall time of each, their ratio, and the peak
// memory of both processes.
//
//   eval "$(scripts/test-services start)"
//   build/bench/sql_fetch_bench [rows [runs]]        (100000, 5)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "db/connection_pool.hpp"
#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/host.hpp"
#include "lib/uuid.hpp"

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

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') {
    std::fprintf(stderr, "%s is not set: eval \"$(scripts/test-services start)\" first\n", name);
    std::exit(2);
  }
  return v;
}

std::pair<bool, std::string> run(dovra::App& app, const std::string& name, Json args) {
  auto responder = std::make_shared<Capture>();
  auto f = responder->promise.get_future();
  dovra::dispatch(app, dovra::CommandCall{name, std::move(args), responder});
  return f.get();
}

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

struct ChildRun {
  double wall_ms;
  long maxrss_kib;
  int status;
};

ChildRun run_child(const std::vector<std::string>& argv,
                   const std::vector<std::string>& extra_env) {
  auto t0 = Clock::now();
  std::fflush(stdout);  // the child must not write our buffered output again
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : extra_env) putenv(const_cast<char*>(e.c_str()));
    FILE* null = std::freopen("/dev/null", "w", stdout);
    (void)null;
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  return {ms(Clock::now() - t0), ru.ru_maxrss, status};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string host = env("DOVRA_TEST_PG_HOST"), port = env("DOVRA_TEST_PG_PORT"),
                    user = env("DOVRA_TEST_PG_USER"), password = env("DOVRA_TEST_PG_PASSWORD"),
                    database = env("DOVRA_TEST_PG_DATABASE");

  QuietHost host_iface;
  dovra::App app(host_iface);
  Json config = {{"id", "bench"},        {"name", "bench"},         {"db_type", "postgresql"},
                 {"host", host},         {"port", std::stoi(port)}, {"username", user},
                 {"password", password}, {"database", database},    {"filename", nullptr},
                 {"ssh_tunnel", nullptr}};
  auto connected = run(app, "connect", {{"config", config}});
  if (!connected.first) {
    std::fprintf(stderr, "connect: %s\n", connected.second.c_str());
    return 1;
  }
  const std::string id = Json::parse(connected.second).get<std::string>();
  std::string table = "dovra_bench_fetch_" + dovra::new_uuid_v4().substr(0, 8);
  auto exec = [&](const std::string& sql) {
    auto r = run(app, "execute_query",
                 {{"connectionId", id},
                  {"database", database},
                  {"query", sql},
                  {"queryId", dovra::new_uuid_v4()}});
    if (!r.first) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), r.second.c_str());
      std::exit(1);
    }
    return std::move(r.second);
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
  long psql_rss = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    auto answer = exec(select);
    dovra_ms.push_back(ms(Clock::now() - t0));
    answer_bytes = answer.size();
    auto at = answer.rfind("\"execution_time_ms\":");
    dovra_fetch_ms.push_back(std::atof(answer.c_str() + at + 20));
    auto c = run_psql();
    psql_ms.push_back(c.wall_ms);
    psql_rss = std::max(psql_rss, c.maxrss_kib);
  }
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  exec("DROP TABLE " + table);

  std::printf("fetch: %ld rows x 10 columns, %d runs each, answer %.1f MiB of JSON\n", rows, runs,
              answer_bytes / 1048576.0);
  std::printf("  dovra execute_query -> JSON  best %8.1f ms  median %8.1f ms\n",
              *std::min_element(dovra_ms.begin(), dovra_ms.end()), median(dovra_ms));
  std::printf("    of which query and transfer (execution_time_ms) median %8.1f ms\n",
              median(dovra_fetch_ms));
  std::printf("  psql -At -c > /dev/null      best %8.1f ms  median %8.1f ms\n",
              *std::min_element(psql_ms.begin(), psql_ms.end()), median(psql_ms));
  std::printf("  ratio dovra/psql (median)    %.2fx   (goal <= 1.5x)\n",
              median(dovra_ms) / median(psql_ms));
  std::printf("  peak memory: dovra process %.1f MiB, psql %.1f MiB\n", self.ru_maxrss / 1024.0,
              psql_rss / 1024.0);
  return 0;
}
