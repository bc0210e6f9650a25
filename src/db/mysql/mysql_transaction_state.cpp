#include "db/mysql/mysql_transaction_state.hpp"

#include <string>
#include <string_view>

namespace dovra::db {

Result<bool> mysql_in_transaction(MySqlPool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  MYSQL* m = (*lease)->get();
  // A statement's reply: after a rollback of the server's own, MariaDB's
  // answer to a ping was seen to keep the in-transaction flag.
  constexpr std::string_view kNothing = "DO 0";
  if (mysql_real_query(m, kNothing.data(), kNothing.size()) != 0) {
    std::string e = mysql_error(m);
    if (mysql_connection_lost(mysql_errno(m))) lease->discard();
    return err(std::move(e));
  }
  unsigned int status = 0;
  if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0)
    return err("The server's transaction state could not be read");
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

}  // namespace dovra::db
