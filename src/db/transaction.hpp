#pragma once

#include <memory>
#include <mutex>

#include "db/connection_pool.hpp"

namespace dovra::db {

// One open transaction: a pool of one connection that ran BEGIN. Its own
// lock is held for each statement, COMMIT and ROLLBACK, so statements of one
// transaction run one at a time while other transactions go on; the store's
// lock is only ever held to find or remove the entry, never across a
// statement, and the two are never held together.
struct Transaction {
  explicit Transaction(std::shared_ptr<ConnectionPool> p) : pool(std::move(p)) {}
  std::mutex mutex;
  // Null once COMMIT or ROLLBACK succeeded: a caller that found the entry
  // just before it was removed answers "Transaction not found".
  std::shared_ptr<ConnectionPool> pool;
};

}  // namespace dovra::db
