#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <mysql.h>

#include "db/pool.hpp"
#include "db/row_sink.hpp"
#include "lib/abort_handle.hpp"
#include "base/json.hpp"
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
  void kill_query() const;
  bool alive();

 private:
  MYSQL* conn_;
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

Status execute_mysql(MySqlPool& pool, const std::string& sql, Clock::time_point start,
                     RowSink& sink, AbortHandle* abort = nullptr);
Status execute_dml_mysql(MySqlPool& pool, const std::string& sql, Clock::time_point start,
                         RowSink& sink, AbortHandle* abort = nullptr);

// What the cell mapping needs to know of a result column.
struct MySqlColumn {
  enum_field_types type = MYSQL_TYPE_NULL;
  unsigned int flags = 0;
  unsigned int charsetnr = 0;
  unsigned long length = 0;  // declared width (bits for BIT)
  bool json = false;         // JSON, or MariaDB's JSON alias of LONGTEXT
};

// One non-NULL cell from its bytes as the client library delivers them as a
// string (binary protocol) or as text (text protocol). Signed integers and
// floats are numbers, UNSIGNED integers too, BIT(1) a boolean and wider BIT an
// integer; JSON a JSON value; DECIMAL, dates and times their text; text
// columns strings; binary values (and text that is not UTF-8) "0x..." hex.
Json mysql_cell_to_json(const MySqlColumn& column, std::string_view bytes);

}  // namespace dovra::db
