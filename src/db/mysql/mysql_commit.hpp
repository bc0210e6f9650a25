#pragma once

#include "db/mysql/mysql_connection.hpp"
#include "db/pool.hpp"
#include "db/row_sink.hpp"
#include "base/result.hpp"

namespace dovra::db {

// COMMIT on a transaction's connection, with the fetch path's empty result.
// A session that ended after COMMIT was sent fails with kCommitOutcomeUnknown:
// the server may have stored the work. One that the server had already ended
// while it sat idle (KILL, wait_timeout) never saw the COMMIT: that fails
// with the text kSessionEndedBefore, and the transaction is found lost.
Status execute_commit_mysql(MySqlPool& pool, Clock::time_point start, RowSink& sink);

inline constexpr const char* kSessionEndedBefore = "the server had ended the session";

}  // namespace dovra::db
