#pragma once

#include <memory>
#include <string>
#include <variant>

#include "db/mongo/mongo_client.hpp"
#include "db/mysql/mysql_execute.hpp"
#include "db/mysql/mysql_transaction_state.hpp"
#include "db/postgres/pg_execute.hpp"
#include "db/sqlite/sqlite.hpp"
#include "lib/abort_handle.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// The open handle of one connection of the page, with the settings it was
// opened with. Held by shared_ptr: the connection map, a running query and
// a transaction each keep their own reference, and the connections close
// when the last one is dropped.
class ConnectionPool {
 public:
  struct Postgres {
    std::shared_ptr<PgPool> pool;
  };
  struct MySql {
    std::shared_ptr<MySqlPool> pool;
  };
  struct Sqlite {
    std::shared_ptr<SqlitePool> pool;
    SqliteLocation location;  // a file, or the demo's shared in-memory database
  };
  // An in-memory database holding the one table loaded from the file; its
  // single connection never closes while the pool lives.
  struct Csv {
    std::shared_ptr<SqlitePool> pool;
  };
  // The driver's thread-safe pool of clients, shut down with the last copy.
  struct Mongo {
    std::shared_ptr<MongoClient> client;
  };
  // Only the kept settings: every Redis operation opens a connection of its
  // own and closes it when done, so a server restart needs no reconnect.
  struct Redis {};
  using Handle = std::variant<Postgres, MySql, Sqlite, Csv, Mongo, Redis>;

  ConnectionPool(Handle handle, models::ConnectionConfig config)
      : handle_(std::move(handle)), config_(std::move(config)) {}

  const Handle& handle() const { return handle_; }
  // What later commands read: the kind, the database, the CSV file name, and
  // host, port and credentials for further connections (after a tunnel:
  // 127.0.0.1 and the tunnel's port, so they go through it too).
  const models::ConnectionConfig& config() const { return config_; }
  bool is_demo() const;

  // Opens a connection of the kind `config.db_type` names (compared byte for
  // byte). Errors carry the kind's prefix, e.g. "PostgreSQL connection
  // failed: " and the driver's text.
  static Result<std::shared_ptr<ConnectionPool>> connect(const models::ConnectionConfig& config);
  // The demo shop in a shared in-memory database, built afresh.
  static Result<std::shared_ptr<ConnectionPool>> create_demo();

  // The "SELECT 1" of test_connection; the driver's text on failure.
  Status run_test_statement() const;

  // Runs a query tab's text. On PostgreSQL and MySQL a `database` other than
  // the connection's own is reached through a pool opened for this call.
  // The reported time starts before anything else, that pool included.
  Status execute_query_in(const std::string& database, const std::string& query, AbortHandle* abort,
                          RowSink& sink) const;
  Result<models::QueryResult> execute_query_in(const std::string& database,
                                               const std::string& query, AbortHandle* abort) const;

  // A pool of one connection for a transaction, never closed for idleness
  // or age; on PostgreSQL and MySQL to `database`, on SQLite to the same file
  // (or the same demo database).
  Result<std::shared_ptr<ConnectionPool>> connect_single(const std::string& database) const;

  // One statement of a transaction, sent exactly as given.
  // `abort` may be null; when given, it stops the statement at the server.
  // With SessionUse::Transaction, a statement after which the server holds
  // no transaction says so to the sink.
  Status execute_raw(const std::string& statement, RowSink& sink, AbortHandle* abort = nullptr,
                     SessionUse use = SessionUse::Internal) const;
  Result<models::QueryResult> execute_raw(const std::string& statement) const;
  // COMMIT of a transaction. Fails with kCommitRolledBack when the server
  // rolled the transaction back instead (PostgreSQL, once a statement of it
  // failed; SQLite, after a statement whose conflict clause is ROLLBACK), and
  // with kCommitOutcomeUnknown when the session ended between sending
  // COMMIT and its answer: the transaction is over then, as after a
  // success. After any other failure transaction_after_failure tells.
  Status commit(RowSink& sink) const;
  // ROLLBACK of a transaction; succeeds when the server has already rolled
  // it back by itself, as SQLite does for a ROLLBACK conflict clause.
  Status rollback(RowSink& sink) const;
  // After a failed statement, COMMIT or ROLLBACK of a transaction: whether
  // the server still holds the transaction. Its session may be gone (the
  // server restarted or ended it: terminated, timed out, KILL): the server
  // rolled the transaction back then, and nothing can reach it any more.
  // MySQL's InnoDB rolls the whole transaction back on a deadlock (and on a
  // lock wait timeout with innodb_rollback_on_timeout). PostgreSQL keeps a
  // failed statement's transaction open until its ROLLBACK (or the COMMIT
  // that answers kCommitRolledBack), but a refused COMMIT has ended it.
  // SQLite rolls it back for a ROLLBACK conflict clause or an I/O error.
  // Not known counts as open, so the page may still roll back.
  ServerTransaction transaction_after_failure() const;

 private:
  Handle handle_;
  models::ConnectionConfig config_;
};

}  // namespace dovra::db
