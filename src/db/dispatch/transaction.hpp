#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "db/dispatch/connection_pool.hpp"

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

  // The statements running or waiting for `mutex`, so that ROLLBACK stops
  // them first: one stuck on a lock would otherwise keep the transaction,
  // and the rollback behind it, waiting for as long as the lock is held.
  // Taken alone, never while `mutex` or the store's lock is held.
  void add_statement(std::shared_ptr<AbortHandle> h) {
    std::lock_guard lock(statements_mutex_);
    statements_.push_back(std::move(h));
  }
  void remove_statement(const AbortHandle* h) {
    std::lock_guard lock(statements_mutex_);
    std::erase_if(statements_, [h](const auto& s) { return s.get() == h; });
  }
  void stop_statements() {
    std::vector<std::shared_ptr<AbortHandle>> running;
    {
      std::lock_guard lock(statements_mutex_);
      running = statements_;
    }
    // ROLLBACK follows, whether or not the server took the cancel.
    for (const auto& h : running) (void)h->abort();
  }

 private:
  std::mutex statements_mutex_;
  std::vector<std::shared_ptr<AbortHandle>> statements_;
};

}  // namespace dovra::db
