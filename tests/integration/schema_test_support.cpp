/*
 * Runs app commands for tests and turns their JSON answers into plain values, stopping the test by
 * exception when a command that must succeed fails.
 */
#include "schema_test_support.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "sql_test_support.hpp"

namespace dovra::testing::schema {

Json must_call(App& app, const std::string& command, const Json& args) {
  auto a = call(app, command, args);
  EXPECT_TRUE(a.ok) << command << " " << args.dump() << ": " << a.text;
  // EXPECT_TRUE only records the failure and carries on; the throw keeps a caller from reading a
  // failed answer as JSON.
  if (!a.ok) throw std::runtime_error(command + ": " + a.text);
  return a.json();
}

std::string csv_file(const std::filesystem::path& dir, const std::string& name,
                     const std::string& content) {
  auto path = dir / name;
  // The temporary stream is flushed and closed at the end of this statement, so the content is
  // written out before the path is returned. Binary mode keeps line endings as given.
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

Json page_args(const std::string& connection_id, const std::string& database,
               const std::string& table, std::int64_t page, std::int64_t page_size,
               const std::optional<std::string>& sort_col,
               const std::optional<std::string>& sort_dir) {
  Json a{{"connectionId", connection_id},
         {"database", database},
         {"table", table},
         {"page", page},
         {"pageSize", page_size}};
  if (sort_col) a["sortCol"] = *sort_col;
  if (sort_dir) a["sortDir"] = *sort_dir;
  return a;
}

std::int64_t pg_sessions_settled(App& app, const std::string& via, const std::string& via_database,
                                 const std::string& database, std::int64_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // The scratch names are plain lower-case identifiers.
    auto r =
        sql::must_query(app, via, via_database,
                        "SELECT count(*) FROM pg_stat_activity WHERE datname = '" + database + "'");
    auto n = r["rows"][0][0].get<std::int64_t>();
    // The deadline is checked after a read, so at least one count is taken. With `expected` 1,
    // counts of 3, 2, 1 return 1 after two pauses; a count stuck at 2 is returned as 2 once 10 s
    // have passed, without an error, so the caller must compare the result.
    if (n <= expected || std::chrono::steady_clock::now() > deadline) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace dovra::testing::schema
