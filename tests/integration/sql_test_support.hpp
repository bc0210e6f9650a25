#pragma once

// Helpers of the SQL tests: the project's PostgreSQL and MariaDB, records
// of connection settings, scratch databases of their own for each test, and
// short ways to send the query commands.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "db/dispatch/connection_pool.hpp"
#include "commands/command_table.hpp"
#include "lib/app.hpp"
#include "base/json.hpp"
#include "support/fake_host.hpp"

namespace dovra::testing::sql {

struct Server {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  std::string database;
};
// The project's servers; a missing setting fails the test.
Server postgres();
Server mysql();

// ConnectionConfig records as the page sends them.
Json config_json(const std::string& db_type, const Server& s, const std::string& database);
Json pg_config(const std::string& database);
Json mysql_config(const std::string& database);
Json sqlite_config(const std::string& path);
Json csv_config(const std::optional<std::string>& path);

// A lower-case name no other test (or earlier run) uses.
std::string unique_name(const std::string& prefix);

// A new SQLite file in `dir` holding what `script` creates (nothing when
// empty): its path.
std::string sqlite_file(const std::filesystem::path& dir, const std::string& name,
                        const std::string& script = "");

// One application with its own fake host.
struct TestApp {
  FakeHost host;
  App app{host, command_table()};
};

// connect, which must succeed: the connection id.
std::string connect(App& app, const Json& config);
Answer query(App& app, const std::string& connection_id, const std::string& database,
             const std::string& sql, const std::string& query_id = "");
// A query that must succeed: its QueryResult.
Json must_query(App& app, const std::string& connection_id, const std::string& database,
                const std::string& sql);

// The transaction commands: begin_transaction, which must succeed (the
// transaction id), then a statement in it, its COMMIT and its ROLLBACK.
std::string begin(App& app, const std::string& connection_id, const std::string& database);
Answer in_tx(App& app, const std::string& tx, const std::string& sql);
Answer commit(App& app, const std::string& tx);
Answer rollback(App& app, const std::string& tx);

// A database of its own for one test, created on the server and dropped
// (with any connection still in it) at the end.
class ScratchDatabase {
 public:
  enum class Kind { Postgres, MySql };
  explicit ScratchDatabase(Kind kind);
  ~ScratchDatabase();
  const std::string& name() const { return name_; }
  // Runs one statement on the server's default database (administration).
  void admin(const std::string& sql);

 private:
  Kind kind_;
  std::string name_;
  std::shared_ptr<db::ConnectionPool> admin_;
};

}  // namespace dovra::testing::sql
