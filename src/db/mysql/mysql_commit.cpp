#include "db/mysql/mysql_commit.hpp"

#include "db/cell_text.hpp"

#include <mysqld_error.h>
#include <poll.h>

#include <string_view>

namespace dovra::db {

Status execute_commit_mysql(MySqlPool& pool, Clock::time_point start, RowSink& sink) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  MYSQL* m = (*lease)->get();
  // An idle session hears nothing from its server unless the server ends it
  // (its reason, then the close), so anything waiting to be read says so.
  pollfd p{static_cast<int>(mysql_get_socket(m)), POLLIN, 0};
  if (poll(&p, 1, 0) > 0) return err(kSessionEndedBefore);
  constexpr std::string_view kCommit = "COMMIT";
  if (mysql_real_query(m, kCommit.data(), kCommit.size()) != 0) {
    const unsigned int code = mysql_errno(m);
    // Any other error leaves the session, and transaction_after_failure
    // tells what became of the transaction.
    if (!mysql_connection_lost(code) && code != ER_CONNECTION_KILLED) return err(mysql_error(m));
    lease->discard();
    return err(kCommitOutcomeUnknown);
  }
  sink.finish(0, elapsed_ms(start));
  return ok_status();
}

}  // namespace dovra::db
