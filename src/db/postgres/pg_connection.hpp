#pragma once

#include <memory>
#include <string>

#include <libpq-fe.h>

#include "db/pool.hpp"
#include "lib/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::db {

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

// One libpq connection and the cancel key that stops its running statement.
class PgConnection {
 public:
  explicit PgConnection(PGconn* conn);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* get() const { return conn_; }
  // Asks the server to cancel the statement running on this connection.
  // Callable from another thread while the connection is in use.
  void cancel() const;
  // Still usable: an empty query makes one round trip.
  bool alive();

 private:
  PGconn* conn_;
  PGcancel* cancel_;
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
