/*
 * Test calls go through the app by command name, as the page's do: settings read from the
 * environment become a config record, `connect` turns that into a connection id, and `begin` turns
 * the id into a transaction id for `in_tx`, `commit` and `rollback`. Helpers that return an
 * `Answer` leave failure for the test to judge, while `connect`, `must_query` and `begin` throw on
 * it. `ScratchDatabase` works beside the app, on a pool of its own.
 */
#include "sql_test_support.hpp"

#include <stdexcept>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "support/unique_name.hpp"

namespace dovra::testing::sql {

Server postgres() {
  return Server{require_env("DOVRA_TEST_PG_HOST"), std::stoi(require_env("DOVRA_TEST_PG_PORT")),
                require_env("DOVRA_TEST_PG_USER"), require_env("DOVRA_TEST_PG_PASSWORD"),
                require_env("DOVRA_TEST_PG_DATABASE")};
}

Server mysql() {
  return Server{require_env("DOVRA_TEST_MYSQL_HOST"),
                std::stoi(require_env("DOVRA_TEST_MYSQL_PORT")),
                require_env("DOVRA_TEST_MYSQL_USER"), require_env("DOVRA_TEST_MYSQL_PASSWORD"),
                require_env("DOVRA_TEST_MYSQL_DATABASE")};
}

Json config_json(const std::string& db_type, const Server& s, const std::string& database) {
  // The id depends on the type alone, so two MySQL records both carry "saved-mysql" even when
  // their databases differ. File-based types replace the null `filename` afterwards.
  return Json{{"id", "saved-" + db_type}, {"name", "test " + db_type},
              {"db_type", db_type},       {"host", s.host},
              {"port", s.port},           {"username", s.user},
              {"password", s.password},   {"database", database},
              {"filename", nullptr},      {"ssh_tunnel", nullptr}};
}

Json pg_config(const std::string& database) {
  return config_json("postgresql", postgres(), database);
}

Json mysql_config(const std::string& database) {
  return config_json("mysql", mysql(), database);
}

Json sqlite_config(const std::string& path) {
  Json c = config_json("sqlite", Server{}, "main");
  c["filename"] = path;
  return c;
}

Json csv_config(const std::optional<std::string>& path) {
  Json c = config_json("csv", Server{}, "");
  // Without a path `filename` stays null, which lets a test send a record that names no file.
  if (path) c["filename"] = *path;
  return c;
}

std::string unique_name(const std::string& prefix) {
  return prefix + "_" + unique_suffix();
}

std::string sqlite_file(const std::filesystem::path& dir, const std::string& name,
                        const std::string& script) {
  auto path = (dir / name).string();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
    throw std::runtime_error("cannot create " + path);
  char* error = nullptr;
  int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  // `error` stays null on success, and a `std::string` can't be built from null. The text is
  // copied before `sqlite3_free` releases it, and the handle is closed before the throw below.
  std::string e = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(script + ": " + e);
  return path;
}

std::string connect(App& app, const Json& config) {
  auto a = call(app, "connect", {{"config", config}});
  // ASSERT_TRUE needs a function returning void, so the failure is recorded here and the throw
  // then stops the test.
  EXPECT_TRUE(a.ok) << a.text;
  if (!a.ok) throw std::runtime_error("connect failed: " + a.text);
  return a.json().get<std::string>();
}

Answer query(App& app, const std::string& connection_id, const std::string& database,
             const std::string& sql, const std::string& query_id) {
  // An empty `query_id` becomes a fresh UUID, so calls that don't name one never share an id.
  return call(app, "execute_query",
              {{"connectionId", connection_id},
               {"database", database},
               {"query", sql},
               {"queryId", query_id.empty() ? new_uuid_v4() : query_id}});
}

Json must_query(App& app, const std::string& connection_id, const std::string& database,
                const std::string& sql) {
  auto a = query(app, connection_id, database, sql);
  EXPECT_TRUE(a.ok) << sql << ": " << a.text;
  if (!a.ok) throw std::runtime_error(sql + ": " + a.text);
  return a.json();
}

std::string begin(App& app, const std::string& connection_id, const std::string& database) {
  auto a =
      call(app, "begin_transaction", {{"connectionId", connection_id}, {"database", database}});
  EXPECT_TRUE(a.ok) << a.text;
  if (!a.ok) throw std::runtime_error(a.text);
  return a.json().get<std::string>();
}

Answer in_tx(App& app, const std::string& tx, const std::string& sql) {
  return call(app, "execute_in_transaction", {{"transactionId", tx}, {"query", sql}});
}

Answer commit(App& app, const std::string& tx) {
  return call(app, "commit_transaction", {{"transactionId", tx}});
}

Answer rollback(App& app, const std::string& tx) {
  return call(app, "rollback_transaction", {{"transactionId", tx}});
}

namespace {

models::ConnectionConfig admin_config(ScratchDatabase::Kind kind) {
  // The server's default database is used because the scratch one doesn't exist yet, and
  // PostgreSQL refuses to drop the database a session is connected to.
  Json j = kind == ScratchDatabase::Kind::Postgres ? pg_config(postgres().database)
                                                   : mysql_config(mysql().database);
  auto c = models::read_connection_config(j);
  return c.value();
}

}  // namespace

// The name goes into the SQL unquoted, so it must be a plain identifier, in lower case because
// PostgreSQL folds it. If anything here throws, the destructor doesn't run.
ScratchDatabase::ScratchDatabase(Kind kind) : kind_(kind), name_(unique_name("dovra_t")) {
  auto pool = db::ConnectionPool::connect(admin_config(kind));
  if (!pool) throw std::runtime_error(pool.error());
  admin_ = *pool;
  admin("CREATE DATABASE " + name_);
}

ScratchDatabase::~ScratchDatabase() {
  // PostgreSQL refuses to drop a database with sessions in it unless FORCE ends them; MySQL needs
  // no such option. IF EXISTS allows for a test that dropped it itself. A failure is only
  // recorded, since throwing from a destructor would terminate the run.
  auto r = admin_->execute_raw(kind_ == Kind::Postgres
                                   ? "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)"
                                   : "DROP DATABASE IF EXISTS " + name_);
  EXPECT_TRUE(r.ok()) << r.error();
}

void ScratchDatabase::admin(const std::string& sql) {
  auto r = admin_->execute_raw(sql);
  if (!r) throw std::runtime_error(sql + ": " + r.error());
}

}  // namespace dovra::testing::sql
