/*
 * Picks between sharing an existing pool and opening another.
 */
#include "db/postgres/pg_database_pool.hpp"

namespace dovra::db {

Result<std::shared_ptr<PgPool>> pg_pool_for_database(const std::shared_ptr<PgPool>& own,
                                                     const models::ConnectionConfig& config,
                                                     const std::string& database) {
  // Copying the pointer shares ownership, so the caller draws on the same connections as the other
  // holders.
  if (database == config.database) return own;
  return pg_open_pool(config, database, PoolSettings::standard());
}

}  // namespace dovra::db
