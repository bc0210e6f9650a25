#pragma once

#include <memory>
#include <string>

#include <libpq-fe.h>

#include "db/pool.hpp"
#include "db/postgres/pg_cancel.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::db {

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

// One libpq connection and where its running statement can be stopped from.
class PgConnection {
 public:
  explicit PgConnection(PGconn* conn);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* get() const { return conn_; }
  // Asks the server to cancel the statement running on this connection,
  // within kPgCancelLimit (pg_cancel_backend). Callable from another thread
  // while the connection is in use.
  Status cancel() const;
  // Still usable: an empty query makes one round trip, or, when a reset is
  // due, the reset in its place.
  bool alive();
  // A user's text ran on the session: before the connection is lent again,
  // its settings, temporary objects, prepared statements, cursors and locks
  // go back to what a new connection has (DISCARD ALL, with the settings
  // given at connect kept).
  void reset_before_reuse() { reset_due_ = true; }

 private:
  PGconn* conn_;
  bool reset_due_ = false;
  PgCancelTarget cancel_target_;
};

using PgPool = Pool<PgConnection>;

// Opens one connection to `database` on the server of `config` (host, port,
// user name, password; TLS when the server offers it). The error is libpq's
// own text.
Result<std::unique_ptr<PgConnection>> pg_connect(const models::ConnectionConfig& config,
                                                 const std::string& database);
Result<std::shared_ptr<PgPool>> pg_open_pool(const models::ConnectionConfig& config,
                                             const std::string& database, PoolSettings settings);

}  // namespace dovra::db
