#pragma once

#include <cstdint>
#include <string>

#include "db/pool.hpp"
#include "lib/abort_handle.hpp"
#include "base/result.hpp"
#include "models/connection_config.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// Runs a Redis editor's text on one connection of its own: one command a
// line (a CR before the LF belongs to the line break), lines that are blank
// or begin with "#" skipped, each line tokenized and sent only after the
// previous reply has arrived. The result has the columns "command" and
// "result", one row per line sent: the trimmed line, then the reply as JSON
// or "ERROR: " and the error text. A failing line does not stop the batch;
// only a connection that cannot be opened fails the whole call.
//
// Replies are waited for without the usual reply timeout (a BLPOP may rightly
// wait long); cancel shuts the connection's socket down, so a command waiting
// for its reply ends at once and no further line is sent.
Result<models::QueryResult> redis_run_command_query(const models::ConnectionConfig& config,
                                                    std::int64_t db, const std::string& query,
                                                    Clock::time_point start,
                                                    AbortHandle* abort = nullptr);

}  // namespace dovra::db
