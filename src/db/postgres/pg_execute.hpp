#pragma once

#include <string>

#include "db/pool.hpp"
#include "db/postgres/pg_connection.hpp"
#include "db/row_sink.hpp"
#include "lib/abort_handle.hpp"
#include "base/result.hpp"

namespace dovra::db {

// The fetch path: every row, cells mapped by pg_value_to_json. `abort` may be
// null; when given, cancel_query stops the statement at the server.
Status execute_pg(PgPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                  AbortHandle* abort = nullptr, SessionUse use = SessionUse::Internal);
// The data-changing path: the count of the command's completion tag.
Status execute_dml_pg(PgPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                      AbortHandle* abort = nullptr, SessionUse use = SessionUse::Internal);

// What COMMIT of a transaction answers when the server rolled it back instead.
inline constexpr const char* kCommitRolledBack =
    "Transaction rolled back: a statement in it failed, so COMMIT ended it without saving";

// COMMIT on a transaction's connection, with the fetch path's empty result.
// Once a statement of a transaction failed, PostgreSQL answers COMMIT with a
// rollback and the command tag ROLLBACK, not with an error: that fails with
// kCommitRolledBack, never as a success. The transaction is over either way.
// A session that ended after COMMIT was sent fails with kCommitOutcomeUnknown;
// one the server had already ended before fails with libpq's text.
Status execute_commit_pg(PgPool& pool, Clock::time_point start, RowSink& sink);

}  // namespace dovra::db
