#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "db/postgres/pg_connection.hpp"
#include "models/connection_config.hpp"

namespace dovra::db {

// The pool that reaches `database` on the server of a PostgreSQL connection:
// the connection's own pool when `database` equals the connection's database
// byte for byte, else a pool opened for the caller alone with the kept
// settings (after a tunnel these point at it, so the new pool goes through
// the same tunnel). Such a pool closes when the caller drops it. A failure
// to open it gives libpq's text without any prefix.
Result<std::shared_ptr<PgPool>> pg_pool_for_database(const std::shared_ptr<PgPool>& own,
                                                     const models::ConnectionConfig& config,
                                                     const std::string& database);

}  // namespace dovra::db
