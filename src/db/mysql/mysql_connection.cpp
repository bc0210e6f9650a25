#include "db/mysql/mysql_connection.hpp"

#include <mutex>
#include <string_view>
#include <utility>

#include <errmsg.h>
#include <mysqld_error.h>

#include "db/scoped_interrupt.hpp"

#include "base/c_text.hpp"
#include "base/keepalive.hpp"

namespace dovra::db {

namespace {

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// `io_timeout` (seconds, 0 for none) bounds each read and write after the
// connect, the handshake included.
MYSQL* open_raw(const MySqlTarget& t, unsigned int connect_timeout, std::string& error,
                unsigned int io_timeout = 0) {
  init_library();
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  my_bool yes = 1;
  my_bool no = 0;
  unsigned int local_infile = 0;
  // Always the given host and port: "localhost" would otherwise mean the
  // client library's default Unix socket and ignore the port, reaching
  // another server than the record names, or none.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  if (io_timeout > 0) {
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
  }
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // TLS when the server offers it, plain otherwise (the server's certificate
  // is not verified, as with libpq's sslmode=prefer). With these two options
  // the client library goes on in plain TCP when the handshake offers no TLS;
  // a test holds it to that, for the KILL QUERY connection too.
  mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
  mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
  // A server must never be able to read the user's files (LOAD DATA LOCAL).
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  // Affected rows count matched rows, so an update that writes a value the
  // row already holds still reports the row.
  // Passed as C strings: a NUL would reach another database or account.
  // (Statements carry their length, so a NUL in a query is kept.)
  for (const auto& [text, what] : {std::pair<std::string_view, std::string_view>{t.database, "database name"},
                                   {t.host, "host"},
                                   {t.user, "user name"},
                                   {t.password, "password"}}) {
    if (auto s = refuse_nul(text, what); !s) {
      error = s.error();
      mysql_close(m);
      return nullptr;
    }
  }
  if (mysql_real_connect(m, t.host.c_str(), t.user.c_str(), t.password.c_str(),
                         t.database.empty() ? nullptr : t.database.c_str(), t.port, nullptr,
                         CLIENT_FOUND_ROWS) == nullptr) {
    error = mysql_error(m);
    mysql_close(m);
    return nullptr;
  }
  enable_keepalive(static_cast<int>(mysql_get_socket(m)));
  return m;
}

MySqlTarget target_of(const models::ConnectionConfig& c, const std::string& database) {
  return MySqlTarget{c.host, c.port, c.username, c.password, database};
}

}  // namespace

bool mysql_connection_lost(unsigned int code) {
  // Over TLS, a server that closed the connection reads as a TLS error.
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST ||
         code == CR_COMMANDS_OUT_OF_SYNC || code == CR_SSL_CONNECTION_ERROR;
}

MySqlConnection::MySqlConnection(MYSQL* conn, MySqlTarget target)
    : conn_(conn), target_(std::move(target)), thread_id_(mysql_thread_id(conn)) {}

MySqlConnection::~MySqlConnection() {
  mysql_close(conn_);
}

Status MySqlConnection::kill_query() const {
  // Every wait bounded: a server that stopped answering (its processes
  // stopped, its kernel still accepting) must not keep cancel_query.
  constexpr unsigned int kStepSeconds = 3;
  // KILL needs no schema, and the one this connection began on may be gone:
  // a USE inside a transaction moves the session, and the database it left
  // can then be dropped.
  MySqlTarget server = target_;
  server.database.clear();
  std::string error;
  MYSQL* k = open_raw(server, kStepSeconds, error, kStepSeconds);
  if (k == nullptr) return err(cancel_not_delivered(error));
  std::string q = "KILL QUERY " + std::to_string(thread_id_);
  Status sent = ok_status();
  // Not an error: the statement ended and its session with it.
  if (mysql_real_query(k, q.data(), q.size()) != 0 && mysql_errno(k) != ER_NO_SUCH_THREAD)
    sent = err(cancel_not_delivered(mysql_error(k)));
  mysql_close(k);
  return sent;
}

bool MySqlConnection::ready_for_reuse() {
  // The reset's round trip proves the connection alive as well.
  bool answered = false;
  if (reset_due_) {
    if (mysql_reset_connection(conn_) != 0) return false;
    reset_due_ = false;
    answered = true;
  }
  // The client library keeps the session's schema as the server reports it
  // (session tracking), so a USE is seen without asking.
  const char* schema = nullptr;
  if (mariadb_get_infov(conn_, MARIADB_CONNECTION_SCHEMA, &schema) != 0) schema = nullptr;
  if (std::string_view(schema != nullptr ? schema : "") != target_.database) {
    // A session cannot go back to having no schema: a new one takes its place.
    if (target_.database.empty()) return false;
    // The round trip proves the connection alive as well.
    return mysql_select_db(conn_, target_.database.c_str()) == 0;
  }
  return answered || mysql_ping(conn_) == 0;
}

Result<std::unique_ptr<MySqlConnection>> mysql_connect(const models::ConnectionConfig& config,
                                                       const std::string& database) {
  MySqlTarget t = target_of(config, database);
  std::string error;
  MYSQL* m = open_raw(t, 30, error);
  if (m == nullptr) return err(std::move(error));
  return std::make_unique<MySqlConnection>(m, std::move(t));
}

Result<std::shared_ptr<MySqlPool>> mysql_open_pool(const models::ConnectionConfig& config,
                                                   const std::string& database,
                                                   PoolSettings settings) {
  return MySqlPool::open(
      settings, [config, database] { return mysql_connect(config, database); },
      [](MySqlConnection& c) { return c.ready_for_reuse(); });
}

}  // namespace dovra::db
