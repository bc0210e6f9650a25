#include "db/mysql/mysql_transaction_state.hpp"

#include "db/leading_word.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

#include <mysqld_error.h>

namespace dovra::db {

ServerTransaction mysql_transaction(MySqlPool& pool) {
  auto lease = pool.acquire();
  if (!lease) return ServerTransaction::Open;
  return mysql_transaction(*lease);
}

ServerTransaction mysql_transaction(MySqlPool::Lease& lease) {
  MYSQL* m = lease->get();
  // A statement's reply: after a rollback of the server's own, MariaDB's
  // answer to a ping was seen to keep the in-transaction flag.
  constexpr std::string_view kNothing = "DO 0";
  if (mysql_real_query(m, kNothing.data(), kNothing.size()) != 0) {
    // The server ends the session of a KILL with an error of its own; the
    // connection is closed after it.
    const unsigned int code = mysql_errno(m);
    if (mysql_connection_lost(code) || code == ER_CONNECTION_KILLED) {
      lease.discard();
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

bool mysql_transaction_replaced(MySqlConnection& conn) {
  MYSQL* m = conn.get();
  const char* data = nullptr;
  std::size_t length = 0;
  // Reported only when it changed; eight flags, the fifth 'W' for writes to
  // transactional tables.
  if (mysql_session_track_get_first(m, SESSION_TRACK_TRANSACTION_STATE, &data, &length) != 0)
    return false;
  std::string_view state(data, length);
  while (mysql_session_track_get_next(m, SESSION_TRACK_TRANSACTION_STATE, &data, &length) == 0)
    state = std::string_view(data, length);
  const bool wrote = state.size() > 4 && state[4] == 'W';
  const bool replaced = conn.transaction_wrote && !wrote;
  conn.transaction_wrote = wrote;
  return replaced;
}

namespace {

bool runs_other_statements(const std::string& word) {
  return word == "call" || word == "execute";
}

}  // namespace

EndedWork mysql_ended_work(std::string_view sql) {
  const auto word = leading_word(sql);
  if (word == "rollback") return EndedWork::RolledBack;
  if (runs_other_statements(word)) return EndedWork::Unknown;
  return EndedWork::Committed;
}

std::optional<EndedWork> mysql_work_if_failure_ended(std::string_view sql) {
  // The statements that commit implicitly and may still fail once they run.
  static const std::set<std::string, std::less<>> kCommitFirst = {
      "alter",    "analyze", "cache",  "check",   "create", "drop",   "flush",
      "grant",    "install", "lock",   "optimize", "rename", "repair", "revoke",
      "truncate", "uninstall"};
  const auto words = leading_words(sql, 4);
  if (words.empty()) return std::nullopt;
  if (runs_other_statements(words[0])) return EndedWork::Unknown;
  // A temporary table's CREATE or DROP commits nothing.
  if (std::find(words.begin(), words.end(), "temporary") != words.end()) return std::nullopt;
  if (kCommitFirst.contains(words[0])) return EndedWork::Committed;
  return std::nullopt;
}

}  // namespace dovra::db
