#include "db/mysql/mysql_transaction_state.hpp"

#include <string>

#include <mysqld_error.h>
#include <string_view>

namespace dovra::db {

ServerTransaction mysql_transaction(MySqlPool& pool) {
  auto lease = pool.acquire();
  if (!lease) return ServerTransaction::Open;
  MYSQL* m = (*lease)->get();
  // A statement's reply: after a rollback of the server's own, MariaDB's
  // answer to a ping was seen to keep the in-transaction flag.
  constexpr std::string_view kNothing = "DO 0";
  if (mysql_real_query(m, kNothing.data(), kNothing.size()) != 0) {
    // The server ends the session of a KILL with an error of its own; the
    // connection is closed after it.
    const unsigned int code = mysql_errno(m);
    if (mysql_connection_lost(code) || code == ER_CONNECTION_KILLED) {
      lease->discard();
      return ServerTransaction::Lost;
    }
    return ServerTransaction::Open;
  }
  unsigned int status = 0;
  if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
    return ServerTransaction::Open;
  return (status & SERVER_STATUS_IN_TRANS) != 0 ? ServerTransaction::Open
                                                : ServerTransaction::Ended;
}

}  // namespace dovra::db
