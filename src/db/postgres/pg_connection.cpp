#include "db/postgres/pg_connection.hpp"

#include "db/postgres/pg_error.hpp"
#include "base/c_text.hpp"
#include "base/keepalive.hpp"

namespace dovra::db {

PgConnection::PgConnection(PGconn* conn)
    : conn_(conn), cancel_target_(PgCancelTarget::of(conn)) {
  // Notices (a ROLLBACK outside a transaction, ...) are not errors; libpq
  // would print them on stderr.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
  PQfinish(conn_);
}

Status PgConnection::cancel() const {
  return pg_cancel_backend(cancel_target_);
}

bool PgConnection::alive() {
  if (PQstatus(conn_) != CONNECTION_OK) return false;
  if (reset_due_) {
    // The reset's round trip proves the connection alive as well.
    PgResultPtr r(PQexec(conn_, "DISCARD ALL"));
    reset_due_ = !r || PQresultStatus(r.get()) != PGRES_COMMAND_OK;
    return !reset_due_;
  }
  PgResultPtr r(PQexec(conn_, ""));
  return r && PQresultStatus(r.get()) == PGRES_EMPTY_QUERY;
}

Result<std::unique_ptr<PgConnection>> pg_connect(const models::ConnectionConfig& config,
                                                 const std::string& database) {
  // Passed as C strings: a NUL would reach another database or account.
  if (auto s = refuse_nul(database, "database name"); !s) return std::move(s).take_error();
  if (auto s = models::refuse_nul_settings(config); !s) return std::move(s).take_error();
  const std::string port = std::to_string(config.port);
  // expand_dbname stays 0: a database name is only ever a name, never a
  // connection string that could redirect the connection.
  const char* keys[] = {
      "host", "port", "user", "password", "dbname", "sslmode", "connect_timeout", "client_encoding",
      nullptr};
  const char* values[] = {config.host.c_str(),
                          port.c_str(),
                          config.username.c_str(),
                          config.password.c_str(),
                          database.c_str(),
                          "prefer",
                          "30",
                          "UTF8",
                          nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    std::string e = pg_connection_error(c);
    if (c != nullptr) PQfinish(c);
    return err(std::move(e));
  }
  enable_keepalive(PQsocket(c));
  return std::make_unique<PgConnection>(c);
}

Result<std::shared_ptr<PgPool>> pg_open_pool(const models::ConnectionConfig& config,
                                             const std::string& database, PoolSettings settings) {
  return PgPool::open(
      settings, [config, database] { return pg_connect(config, database); },
      [](PgConnection& c) { return c.alive(); });
}

}  // namespace dovra::db
