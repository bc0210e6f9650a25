#include "db/mysql/mysql_transaction_state.hpp"

#include "db/leading_word.hpp"

#include <cstddef>
#include <string>

#include <mysqld_error.h>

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

void mysql_track_transaction(MySqlPool& pool) {
  auto lease = pool.acquire();
  if (!lease) return;
  constexpr std::string_view kTrack = "SET SESSION session_track_transaction_info = 'STATE'";
  (void)mysql_real_query((*lease)->get(), kTrack.data(), kTrack.size());
}

const char* mysql_transaction_replaced(MySqlConnection& conn, std::string_view sql) {
  MYSQL* m = conn.get();
  const char* data = nullptr;
  std::size_t length = 0;
  // Reported only when it changed; eight flags, the fifth 'W' for writes to
  // transactional tables.
  if (mysql_session_track_get_first(m, SESSION_TRACK_TRANSACTION_STATE, &data, &length) != 0)
    return nullptr;
  std::string_view state(data, length);
  while (mysql_session_track_get_next(m, SESSION_TRACK_TRANSACTION_STATE, &data, &length) == 0)
    state = std::string_view(data, length);
  const bool wrote = state.size() > 4 && state[4] == 'W';
  const bool replaced = conn.transaction_wrote && !wrote;
  conn.transaction_wrote = wrote;
  if (!replaced) return nullptr;
  return leading_word(sql) == "rollback" ? kEndedByStatement : kCommittedByStatement;
}

}  // namespace dovra::db
