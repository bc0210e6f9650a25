// Redis key group: a group of 5,000 string keys read as one table page
// through get_table_data (dispatcher, SCAN, TYPE/TTL/GET of every key, sort,
// page cut, JSON answer text), against redis-cli reading the same keys with
// one pipelined batch (`redis-cli --pipe` of TYPE, TTL and GET per key) in
// the same run. Prints the best and median wall time of each and their
// ratio; the goal is under 50 ms and at most 3x redis-cli.
//
// It fills and empties Redis database 13, which no test uses.
//
//   eval "$(scripts/test-services start)"
//   build/bench/redis_key_group_bench [keys [runs]]        (5000, 15)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "commands/command_table.hpp"
#include "db/redis/redis_connection.hpp"
#include "lib/app.hpp"
#include "base/uuid.hpp"
#include "support/fake_host.hpp"

using dovra::Json;
using namespace dovra::bench;

namespace {

constexpr int kDatabase = 13;

// The RESP form of one command, as `redis-cli --pipe` reads it.
void append_resp(std::string& out, const std::vector<std::string>& args) {
  out += '*';
  out += std::to_string(args.size());
  out += "\r\n";
  for (const auto& a : args) {
    out += '$';
    out += std::to_string(a.size());
    out += "\r\n";
    out += a;
    out += "\r\n";
  }
}

// Runs redis-cli with `input` on its standard input; wall time in ms.
double run_redis_cli(const std::vector<std::string>& argv, const std::string& input) {
  const auto c = run_child(argv, {}, input);
  if (c.status != 0) {
    std::fprintf(stderr, "redis-cli failed (status %d)\n", c.status);
    std::exit(1);
  }
  return c.wall_ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  const std::string host = env("DOVRA_TEST_REDIS_HOST"), port = env("DOVRA_TEST_REDIS_PORT");

  dovra::testing::FakeHost host_iface;
  dovra::App app(host_iface, dovra::command_table());
  Json config = {{"id", "bench"},           {"name", "bench"},
                 {"db_type", "redis"},      {"host", host},
                 {"port", std::stoi(port)}, {"username", ""},
                 {"password", ""},          {"database", std::to_string(kDatabase)},
                 {"filename", nullptr},     {"ssh_tunnel", nullptr}};
  auto connected = call(app, "connect", {{"config", config}});
  if (!connected.ok) {
    std::fprintf(stderr, "connect: %s\n", connected.text.c_str());
    return 1;
  }
  const std::string id = connected.json().get<std::string>();

  // The group: `keys` string keys of 32-byte values under "bench:".
  auto admin =
      dovra::db::redis_connection(dovra::models::read_connection_config(config).value(), kDatabase);
  if (!admin) {
    std::fprintf(stderr, "%s\n", admin.error().c_str());
    return 1;
  }
  if (auto flushed = (*admin)->command({"FLUSHDB"}); !flushed) {
    std::fprintf(stderr, "FLUSHDB: %s\n", flushed.error().c_str());
    return 1;
  }
  std::vector<std::string> names;
  for (int i = 0; i < keys; ++i) names.push_back("bench:" + std::to_string(100000 + i));
  for (const auto& k : names) (*admin)->append({"SET", k, std::string(32, 'v')});
  for (int i = 0; i < keys; ++i) (void)(*admin)->next_reply();

  // What the page needs of each key (type, time to live, value), and the
  // values alone.
  const std::string input = "/tmp/dovra-redis-bench-" + dovra::new_uuid_v4() + ".resp";
  const std::string input_get = "/tmp/dovra-redis-bench-" + dovra::new_uuid_v4() + ".resp";
  {
    std::string resp, resp_get;
    for (const auto& k : names) {
      append_resp(resp, {"TYPE", k});
      append_resp(resp, {"TTL", k});
      append_resp(resp, {"GET", k});
      append_resp(resp_get, {"GET", k});
    }
    for (auto [path, text] : {std::pair{&input, &resp}, std::pair{&input_get, &resp_get}}) {
      FILE* f = std::fopen(path->c_str(), "wb");
      std::fwrite(text->data(), 1, text->size(), f);
      std::fclose(f);
    }
  }
  const std::vector<std::string> cli{
      "redis-cli", "-h", host, "-p", port, "-n", std::to_string(kDatabase), "--pipe"};

  const Json page_args = {{"connectionId", id},
                          {"database", std::to_string(kDatabase)},
                          {"table", "bench"},
                          {"page", 0},
                          {"pageSize", 50}};
  auto page = [&] {
    auto r = call(app, "get_table_data", page_args);
    if (!r.ok) {
      std::fprintf(stderr, "get_table_data: %s\n", r.text.c_str());
      std::exit(1);
    }
    return std::move(r.text);
  };
  const auto answer = Json::parse(page());
  if (answer["row_count"] != keys) {
    std::fprintf(stderr, "expected %d keys, the page counted %s\n", keys,
                 answer["row_count"].dump().c_str());
    return 1;
  }
  run_redis_cli(cli, input);

  // Interleaved, so that a busy machine weighs on both alike.
  std::vector<double> dovra_ms, cli_ms, cli_get_ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    page();
    dovra_ms.push_back(ms_since(t0));
    cli_ms.push_back(run_redis_cli(cli, input));
    cli_get_ms.push_back(run_redis_cli(cli, input_get));
  }
  (void)(*admin)->command({"FLUSHDB"});
  std::remove(input.c_str());
  std::remove(input_get.c_str());

  std::printf("redis key group: %d string keys read as one table page, %d runs each\n", keys, runs);
  const std::string n = std::to_string(keys);
  std::printf("  %-37s %s  (goal < 50 ms)\n", "dovra get_table_data (page of 50)",
              best_and_median(dovra_ms, 7, 2).c_str());
  std::printf("  %-37s %s\n", ("redis-cli --pipe TYPE/TTL/GET x " + n).c_str(),
              best_and_median(cli_ms, 7, 2).c_str());
  std::printf("  %-37s %s\n", ("redis-cli --pipe GET x " + n).c_str(),
              best_and_median(cli_get_ms, 7, 2).c_str());
  std::printf(
      "  ratio dovra/redis-cli (median)      %.2fx against TYPE/TTL/GET, %.2fx against GET"
      "   (goal <= 3x)\n",
      median(dovra_ms) / median(cli_ms), median(dovra_ms) / median(cli_get_ms));
  return 0;
}
