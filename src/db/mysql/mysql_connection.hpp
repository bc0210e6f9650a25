#pragma once

#include <memory>
#include <string>

#include <mysql.h>

#include "db/pool.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"

namespace dovra::db {

// Where a MySQL connection goes; kept so that a statement can be stopped from
// a second connection (KILL QUERY).
struct MySqlTarget {
  std::string host;
  unsigned int port = 0;
  std::string user;
  std::string password;
  std::string database;  // empty: no default schema
};

class MySqlConnection {
 public:
  MySqlConnection(MYSQL* conn, MySqlTarget target);
  ~MySqlConnection();
  MySqlConnection(const MySqlConnection&) = delete;
  MySqlConnection& operator=(const MySqlConnection&) = delete;

  MYSQL* get() const { return conn_; }
  // Stops the statement running on this connection with KILL QUERY sent over
  // a second connection. Callable from another thread.
  // Fails, saying so, when the server could not be reached within a few
  // seconds.
  Status kill_query() const;
  // Fit to be lent again: reset when a reset is due, back on the
  // connection's own database when a statement moved it elsewhere (USE),
  // and answering. False when it can only be replaced.
  bool ready_for_reuse();
  // A user's text ran on the session: before the connection is lent again,
  // the server resets it (session variables, temporary tables, user
  // variables, prepared statements, locks; the character set stays).
  void reset_before_reuse() { reset_due_ = true; }
  // Whether the session's transaction holds writes, as the server last
  // reported its state (only a transaction's connection asks for reports).
  bool transaction_wrote = false;

 private:
  MYSQL* conn_;
  bool reset_due_ = false;
  MySqlTarget target_;
  unsigned long thread_id_;
};

using MySqlPool = Pool<MySqlConnection>;

struct MySqlStmtCloser {
  void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using MySqlStmtPtr = std::unique_ptr<MYSQL_STMT, MySqlStmtCloser>;
struct MySqlResCloser {
  void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using MySqlResPtr = std::unique_ptr<MYSQL_RES, MySqlResCloser>;

// Whether the client error `code` (mysql_errno, mysql_stmt_errno) left the
// connection unusable, so that its lease must be discarded, not lent again.
bool mysql_connection_lost(unsigned int code);

// Opens one connection to the schema `database` (none when empty) on the
// server of `config`, with TLS when the server offers it. The error is the
// client library's own text.
Result<std::unique_ptr<MySqlConnection>> mysql_connect(const models::ConnectionConfig& config,
                                                       const std::string& database);
Result<std::shared_ptr<MySqlPool>> mysql_open_pool(const models::ConnectionConfig& config,
                                                   const std::string& database,
                                                   PoolSettings settings);

}  // namespace dovra::db
