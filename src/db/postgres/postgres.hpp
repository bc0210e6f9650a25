#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <libpq-fe.h>

#include "db/pool.hpp"
#include "db/row_sink.hpp"
#include "lib/abort_handle.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::db {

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

struct PgResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

// The text of a failed statement, worded alike on every path: the server's
// primary message, else libpq's text of the result, else of the connection.
std::string pg_statement_error(const PGresult* result, PGconn* conn);

// Opens one connection to `database` on the server of `config` (host, port,
// user name, password; TLS when the server offers it). The error is libpq's
// own text.
Result<std::unique_ptr<PgConnection>> pg_connect(const models::ConnectionConfig& config,
                                                 const std::string& database);
Result<std::shared_ptr<PgPool>> pg_open_pool(const models::ConnectionConfig& config,
                                             const std::string& database, PoolSettings settings);

// The fetch path: every row, cells mapped by pg_value_to_json. `abort` may be
// null; when given, cancel_query stops the statement at the server.
Status execute_pg(PgPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                  AbortHandle* abort = nullptr);
// The data-changing path: the count of the command's completion tag.
Status execute_dml_pg(PgPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                      AbortHandle* abort = nullptr);

// What COMMIT of a transaction answers when the server rolled it back instead.
inline constexpr const char* kCommitRolledBack =
    "Transaction rolled back: a statement in it failed, so COMMIT ended it without saving";

// COMMIT on a transaction's connection, with the fetch path's empty result.
// Once a statement of a transaction failed, PostgreSQL answers COMMIT with a
// rollback and the command tag ROLLBACK, not with an error: that fails with
// kCommitRolledBack, never as a success. The transaction is over either way.
Status execute_commit_pg(PgPool& pool, Clock::time_point start, RowSink& sink);

// One cell. Integers, booleans, floats and JSON keep their JSON reading; every
// other type comes back as its text output, and so do NaN and the infinities,
// which JSON cannot hold. Only SQL NULL gives null.
Json pg_value_to_json(const PGresult* result, int row, int column);
// The same from the text output of a value of the type `type_oid`.
Json pg_text_to_json(Oid type_oid, std::string_view text);

}  // namespace dovra::db
