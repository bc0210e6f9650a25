/*
 * Opens databases of six kinds behind one handle type and routes each operation to the code for
 * the kind held. connect and create_demo build the shared handle; std::visit or std::get_if then
 * picks the branch, and SQL text takes a data-changing or a fetch path according to is_dml.
 * Results go to the caller's RowSink, while the overloads without a sink collect them into a
 * QueryResult. A transaction uses the one-connection pool from connect_single: its statements go
 * through execute_raw, it ends with commit or rollback, and transaction_after_failure tells what
 * is left after an error.
 */
#include "db/dispatch/connection_pool.hpp"

#include "db/cell_text.hpp"
#include "db/sqlite/csv_import.hpp"
#include "db/sqlite/demo.hpp"
#include "db/is_dml.hpp"
#include "db/mongo/mongo_query.hpp"
#include "db/mysql/mysql_commit.hpp"
#include "db/mysql/mysql_transaction_state.hpp"
#include "db/dispatch/overloaded.hpp"
#include "db/redis/redis_command_batch.hpp"
#include "db/redis/redis_connection.hpp"
#include "base/uuid.hpp"

namespace dovra::db {

namespace {

// The file name wins whenever it is present; database serves as the path only without one.
std::string sqlite_path(const models::ConnectionConfig& c) {
  return c.filename ? *c.filename : c.database;
}

// The statement's path by is_dml: the data-changing one or the fetch one.
Status run_pg(PgPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
              AbortHandle* abort, SessionUse use) {
  return is_dml(sql) ? execute_dml_pg(pool, sql, start, sink, abort, use)
                     : execute_pg(pool, sql, start, sink, abort, use);
}

Status run_mysql(MySqlPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                 AbortHandle* abort, SessionUse use) {
  return is_dml(sql) ? execute_dml_mysql(pool, sql, start, sink, abort, use)
                     : execute_mysql(pool, sql, start, sink, abort, use);
}

Status run_sqlite(SqlitePool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                  AbortHandle* abort, SessionUse use) {
  return is_dml(sql) ? execute_dml_sqlite(pool, sql, start, sink, abort, use)
                     : execute_sqlite(pool, sql, start, sink, abort, use);
}

// A MongoDB or Redis result, built whole, into the sink.
Status emit(RowSink& sink, Result<models::QueryResult> result) {
  // On failure nothing is written to the sink, and the error travels in the returned status alone.
  if (!result) return std::move(result).take_error();
  write_result(sink, std::move(*result));
  return ok_status();
}

// A null handle means the call cannot be cancelled.
bool cancelled(AbortHandle* abort) {
  return abort != nullptr && abort->cancelled();
}

}  // namespace

bool ConnectionPool::is_demo() const {
  // Both tests are needed: the id alone would also match a handle of another kind that carries the
  // demo's id.
  return std::holds_alternative<Sqlite>(handle_) && config_.id == demo_config().id;
}

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::connect(
    const models::ConnectionConfig& config) {
  // The match is exact, so "PostgreSQL" with capitals falls through to the unsupported-type error
  // at the end.
  const std::string& kind = config.db_type;
  if (kind == "postgresql") {
    auto p = pg_open_pool(config, config.database, PoolSettings::standard());
    if (!p) return err("PostgreSQL connection failed: " + p.error());
    return std::make_shared<ConnectionPool>(Postgres{std::move(*p)}, config);
  }
  if (kind == "mysql") {
    auto p = mysql_open_pool(config, config.database, PoolSettings::standard());
    if (!p) return err("MySQL connection failed: " + p.error());
    return std::make_shared<ConnectionPool>(MySql{std::move(*p)}, config);
  }
  if (kind == "sqlite") {
    auto location = SqliteLocation::file(sqlite_path(config));
    auto p = sqlite_open_pool(location, PoolSettings::standard());
    if (!p) return err("SQLite connection failed: " + p.error());
    // The location is stored beside the pool because connect_single needs it later to open the
    // same database again.
    return std::make_shared<ConnectionPool>(Sqlite{std::move(*p), std::move(location)}, config);
  }
  if (kind == "csv") {
    if (!config.filename) return err("CSV file path is required");
    auto p = load_csv_into_sqlite(*config.filename);
    if (!p) return std::move(p).take_error();
    return std::make_shared<ConnectionPool>(Csv{std::move(*p)}, config);
  }
  if (kind == "mongodb") {
    auto client = MongoClient::connect(config);
    if (!client) return std::move(client).take_error();
    return std::make_shared<ConnectionPool>(Mongo{std::move(*client)}, config);
  }
  if (kind == "redis") {
    // The ping is the only contact made here. The handle keeps no connection, so bad settings
    // would otherwise first show up in a later command.
    if (auto pinged = redis_ping(config); !pinged) return std::move(pinged).take_error();
    return std::make_shared<ConnectionPool>(Redis{}, config);
  }
  return err("Unsupported database type: " + kind);
}

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::create_demo() {
  // A named in-memory database that every connection of the pool joins
  // (memdb keeps ordinary locking, so the busy timeout applies). The pool
  // keeps its connections, so the data live until the demo is closed.
  SqliteLocation location{"file:/dovra-demo-" + new_uuid_v4() + "?vfs=memdb", true};
  // The fresh UUID in the name gives each demo a database of its own, so two demos opened at once
  // do not share rows.
  auto pool = sqlite_open_pool(location, PoolSettings::kept(5));
  if (!pool) return err("Failed to create demo database: " + pool.error());
  {
    // The inner block ends this lease before the pool is moved into the handle below.
    auto lease = (*pool)->acquire();
    if (!lease) return err("Failed to create demo database: " + lease.error());
    sqlite3* db = (*lease)->get();
    // The statements run in order, and the first failure gives up the whole demo: returning drops
    // the pool and its in-memory data.
    for (const char* statement : demo_statements()) {
      if (sqlite3_exec(db, statement, nullptr, nullptr, nullptr) != SQLITE_OK)
        return err(sqlite3_errmsg(db));
    }
  }
  return std::make_shared<ConnectionPool>(Sqlite{std::move(*pool), std::move(location)},
                                          demo_config());
}

Status ConnectionPool::run_test_statement() const {
  const std::string sql = "SELECT 1";
  auto start = Clock::now();
  // The rows end up in this local sink and are dropped with it; only the status leaves the method.
  QueryResultSink sink;
  const auto run = Overloaded{
      [&](const Postgres& p) { return execute_pg(*p.pool, sql, start, sink); },
      [&](const MySql& p) { return execute_mysql(*p.pool, sql, start, sink); },
      [&](const Sqlite& p) { return execute_sqlite(*p.pool, sql, start, sink); },
      [&](const Csv& p) { return execute_sqlite(*p.pool, sql, start, sink); },
      // Opening them pinged the server: that is their whole test.
      [](const Mongo&) { return ok_status(); },
      [](const Redis&) { return ok_status(); },
  };
  return std::visit(run, handle_);
}

Status ConnectionPool::execute_query_in(const std::string& database, const std::string& query,
                                        AbortHandle* abort, RowSink& sink) const {
  const auto start = Clock::now();
  // The user's text, on connections that every other call shares.
  constexpr auto use = SessionUse::Pooled;
  // Only the PostgreSQL and MySQL branches may open another pool. The SQLite and CSV branches
  // ignore database, and the MongoDB and Redis ones pass it on.
  return std::visit(
      Overloaded{
          [&](const Postgres& p) -> Status {
            if (database == config_.database)
              return run_pg(*p.pool, query, start, sink, abort, use);
            // A PostgreSQL session is tied to one database for life, so another database needs new
            // connections. temp is local and gives up its reference when the branch returns, after
            // the query has finished.
            auto temp = pg_open_pool(config_, database, PoolSettings::standard());
            if (!temp) return std::move(temp).take_error();
            // Opening the pool can take a while. A cancel that arrived meanwhile is honoured here,
            // before the statement is sent.
            if (cancelled(abort)) return err(kQueryCancelled);
            return run_pg(**temp, query, start, sink, abort, use);
          },
          [&](const MySql& p) -> Status {
            if (database == config_.database)
              return run_mysql(*p.pool, query, start, sink, abort, use);
            // A USE on a shared connection would stay in force for whoever leases it next, so the
            // other database gets its own pool.
            auto temp = mysql_open_pool(config_, database, PoolSettings::standard());
            if (!temp) return std::move(temp).take_error();
            if (cancelled(abort)) return err(kQueryCancelled);
            return run_mysql(**temp, query, start, sink, abort, use);
          },
          [&](const Sqlite& p) { return run_sqlite(*p.pool, query, start, sink, abort, use); },
          [&](const Csv& p) { return run_sqlite(*p.pool, query, start, sink, abort, use); },
          [&](const Mongo& m) {
            return emit(sink, mongo_run_find_query(*m.client, database, query, start, abort));
          },
          [&](const Redis&) {
            // Redis databases are numbered, so the name is first turned into an index. The
            // settings go along because the handle holds no connection to use.
            return emit(sink, redis_run_command_query(config_, redis_index_for(database, config_),
                                                      query, start, abort));
          },
      },
      handle_);
}

Result<models::QueryResult> ConnectionPool::execute_query_in(const std::string& database,
                                                             const std::string& query,
                                                             AbortHandle* abort) const {
  // The extra sink argument selects the streaming overload, so this is not a recursive call.
  return collect_rows(
      [&](RowSink& sink) { return execute_query_in(database, query, abort, sink); });
}

Result<std::shared_ptr<ConnectionPool>> ConnectionPool::connect_single(
    const std::string& database) const {
  // The kinds without transaction support are refused first, before any connection is opened.
  const std::string& kind = config_.db_type;
  if (kind == "csv") return err("CSV data sources do not support transactions");
  if (kind == "mongodb") return err("MongoDB connections do not support transactions");
  if (kind == "redis") return err("Redis connections do not support transactions");
  if (kind == "postgresql") {
    // A transaction belongs to one session. With a second connection in the pool, a statement
    // could run outside the transaction and COMMIT could reach a session that has nothing to
    // commit.
    auto p = pg_open_pool(config_, database, PoolSettings::kept(1));
    if (!p) return err("PostgreSQL connection failed: " + p.error());
    return std::make_shared<ConnectionPool>(Postgres{std::move(*p)}, config_);
  }
  if (kind == "mysql") {
    auto p = mysql_open_pool(config_, database, PoolSettings::kept(1));
    if (!p) return err("MySQL connection failed: " + p.error());
    // Called before the pool is handed out, so no statement of the transaction can run ahead of
    // it. connect makes no such call for the ordinary pools.
    mysql_track_transaction(**p);
    return std::make_shared<ConnectionPool>(MySql{std::move(*p)}, config_);
  }
  if (kind == "sqlite") {
    // The same database as the connection's own pool: for the demo that is
    // its in-memory database, not a file named after its settings.
    const auto* own = std::get_if<Sqlite>(&handle_);
    // The settings' path is only the fallback for a handle that does not hold SQLite.
    SqliteLocation location =
        own != nullptr ? own->location : SqliteLocation::file(sqlite_path(config_));
    auto p = sqlite_open_pool(location, PoolSettings::kept(1));
    if (!p) return err("SQLite connection failed: " + p.error());
    return std::make_shared<ConnectionPool>(Sqlite{std::move(*p), std::move(location)}, config_);
  }
  return err("Unsupported database type: " + kind);
}

Status ConnectionPool::execute_raw(const std::string& statement, RowSink& sink,
                                   AbortHandle* abort, SessionUse use) const {
  const auto start = Clock::now();
  // Takes no database name, unlike execute_query_in: the statement runs on this handle's own pool,
  // which connect_single already opened on the right database.
  return std::visit(
      Overloaded{
          [&](const Postgres& p) { return run_pg(*p.pool, statement, start, sink, abort, use); },
          [&](const MySql& p) { return run_mysql(*p.pool, statement, start, sink, abort, use); },
          [&](const Sqlite& p) {
            return run_sqlite(*p.pool, statement, start, sink, abort, use);
          },
          [&](const Csv& p) { return run_sqlite(*p.pool, statement, start, sink, abort, use); },
          // connect_single refuses these kinds, so no transaction holds one.
          [](const Mongo&) -> Status {
            return err("MongoDB connections do not support transactions");
          },
          [](const Redis&) -> Status {
            return err("Redis connections do not support transactions");
          },
      },
      handle_);
}

Result<models::QueryResult> ConnectionPool::execute_raw(const std::string& statement) const {
  // Uses the defaults of the streaming overload: no abort handle and SessionUse::Internal.
  return collect_rows([&](RowSink& sink) { return execute_raw(statement, sink); });
}

namespace {

// SQLite ends a transaction by itself when a statement's conflict clause says
// ROLLBACK (INSERT OR ROLLBACK, RAISE(ROLLBACK)); COMMIT and ROLLBACK would
// then fail with "no transaction is active" and the transaction could never
// be ended. Whether one is still open decides instead.
Status finish_sqlite(SqlitePool& pool, bool commit, RowSink& sink) {
  const auto start = Clock::now();
  auto open = sqlite_in_transaction(pool);
  if (!open) return std::move(open).take_error();
  // With no transaction open, the two requests differ. After an INSERT OR ROLLBACK hits a
  // conflict, commit must fail because the changes are gone, while rollback already has what it
  // wanted and reports success with 0 rows.
  if (!*open) {
    if (commit) return err(kCommitRolledBack);
    sink.finish(0, elapsed_ms(start));
    return ok_status();
  }
  // No abort handle is passed, so a cancel cannot interrupt the ending of the transaction.
  return run_sqlite(pool, commit ? "COMMIT" : "ROLLBACK", start, sink, nullptr,
                    SessionUse::Internal);
}

// Lets SQLite and CSV handles share one path. The pointer is borrowed from the handle, which must
// outlive its use; null means the handle holds another kind.
SqlitePool* sqlite_pool_of(const ConnectionPool::Handle& handle) {
  if (const auto* s = std::get_if<ConnectionPool::Sqlite>(&handle)) return s->pool.get();
  if (const auto* c = std::get_if<ConnectionPool::Csv>(&handle)) return c->pool.get();
  return nullptr;
}

}  // namespace

Status ConnectionPool::commit(RowSink& sink) const {
  // MySQL keeps a transaction open when one of its statements fails (only
  // that statement is undone), so its COMMIT saves the rest.
  if (const auto* pg = std::get_if<Postgres>(&handle_))
    return execute_commit_pg(*pg->pool, Clock::now(), sink);
  if (const auto* mysql = std::get_if<MySql>(&handle_))
    return execute_commit_mysql(*mysql->pool, Clock::now(), sink);
  if (SqlitePool* pool = sqlite_pool_of(handle_)) return finish_sqlite(*pool, true, sink);
  // Only MongoDB and Redis handles get this far, and execute_raw answers both with an error.
  return execute_raw("COMMIT", sink);
}

Status ConnectionPool::rollback(RowSink& sink) const {
  // SQLite needs the check for an open transaction first; PostgreSQL and MySQL take a plain
  // ROLLBACK.
  if (SqlitePool* pool = sqlite_pool_of(handle_)) return finish_sqlite(*pool, false, sink);
  return execute_raw("ROLLBACK", sink);
}

ServerTransaction ConnectionPool::transaction_after_failure() const {
  if (const auto* pg = std::get_if<Postgres>(&handle_)) {
    // Meaningful only on a handle from connect_single: with one connection in the pool, the lease
    // is the transaction's own session. In a larger pool it could be any other.
    auto lease = pg->pool->acquire();
    if (!lease) return ServerTransaction::Open;
    PGconn* c = (*lease)->get();
    // Has to come before the status test below. On a broken connection libpq reports
    // PQTRANS_UNKNOWN, which is not PQTRANS_IDLE and would be taken for Open.
    if (PQstatus(c) != CONNECTION_OK) return ServerTransaction::Lost;
    // Known from the failure's own reply: no round trip. A failed statement
    // leaves the transaction aborted but open; a refused COMMIT has ended it.
    return PQtransactionStatus(c) == PQTRANS_IDLE ? ServerTransaction::Ended
                                                  : ServerTransaction::Open;
  }
  if (const auto* mysql = std::get_if<MySql>(&handle_)) return mysql_transaction(*mysql->pool);
  if (SqlitePool* pool = sqlite_pool_of(handle_)) {
    // A ROLLBACK conflict clause, RAISE(ROLLBACK), a full disk or an I/O
    // error roll the whole transaction back and leave the connection in
    // autocommit.
    auto open = sqlite_in_transaction(*pool);
    // A failed check is not taken as an ended transaction; it falls through to Open, as does one
    // that finds the transaction still active.
    if (open && !*open) return ServerTransaction::Ended;
  }
  return ServerTransaction::Open;
}

}  // namespace dovra::db
