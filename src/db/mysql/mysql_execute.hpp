/*
 * Declares two ways to run a SQL text on a MySQL pool; both default to SessionUse::Internal, under
 * which nothing is looked at afterwards, so a caller with a user's text must pass Pooled or
 * Transaction.
 */
#pragma once

#include <string>

#include "db/mysql/mysql_connection.hpp"
#include "db/pool.hpp"
#include "db/row_sink.hpp"
#include "lib/abort_handle.hpp"
#include "base/result.hpp"

namespace dovra::db {

Status execute_mysql(MySqlPool& pool, const std::string& sql, Clock::time_point start,
                     RowSink& sink, AbortHandle* abort = nullptr,
                     SessionUse use = SessionUse::Internal);
Status execute_dml_mysql(MySqlPool& pool, const std::string& sql, Clock::time_point start,
                         RowSink& sink, AbortHandle* abort = nullptr,
                         SessionUse use = SessionUse::Internal);

}  // namespace dovra::db
