#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/pool_reaper.hpp"
#include "base/result.hpp"

namespace dovra::db {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kPoolTimedOut = "timed out waiting for a free database connection";

// Who a statement's session belongs to, and so what the engine looks at
// after the statement, while it still holds the connection.
enum class SessionUse {
  // The program's own texts (pages, listings, BEGIN, COMMIT, ROLLBACK): they
  // leave nothing behind, and nothing is looked at.
  Internal,
  // A user's text outside a transaction, on a connection that other calls
  // share: a transaction it left open is rolled back and said, and what else
  // it may have changed in the session (settings, temporary objects) is
  // reset before the connection is lent again.
  Pooled,
  // A user's text in a transaction: that it ended the transaction at the
  // server is said.
  Transaction,
};

// What the server holds of a transaction after one of its statements failed.
enum class ServerTransaction {
  Open,
  Ended,  // the server rolled it back and goes on
  Lost,   // the session is gone, and the transaction with it
};

// Said with the answer of a Pooled statement that left a transaction open.
inline constexpr const char* kLeftOpenRolledBack =
    "This text left a transaction open, so it was rolled back: what it changed is not saved. "
    "Outside Txn every run stands on its own; use Txn for a transaction.";
// What COMMIT of a transaction answers when it reached the server and its
// answer never came: the session ended meanwhile, and only the server knows
// whether the work was stored. The transaction is over either way; the page
// leaves transaction mode on answers that begin "Transaction ended: ".
inline constexpr const char* kCommitOutcomeUnknown =
    "Transaction ended: the connection to the server was lost during COMMIT; the transaction "
    "may or may not have been committed";

struct PoolSettings {
  std::size_t max_size = 10;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  // Kept connections are never closed for idleness, age or a failed check,
  // and never replaced: an in-memory database or an open transaction lives
  // in them. Such a pool is not checked before reuse either, since a failed
  // check could only be answered by giving up the connection.
  bool keep_forever = false;

  // The pools that connect opens.
  static PoolSettings standard(std::size_t max_size = 10) {
    PoolSettings s;
    s.max_size = max_size;
    return s;
  }
  static PoolSettings kept(std::size_t max_size) {
    PoolSettings s;
    s.max_size = max_size;
    s.keep_forever = true;
    return s;
  }
};

// A small pool of connections of one kind. Callers wait for a connection in
// arrival order, at most `acquire_timeout`; a connection is checked before it
// is handed out again; idle ones close after `idle_timeout`, every one after
// `max_lifetime`. Opening the pool opens its first connection, so a wrong
// password fails at once. The pool stays alive while any lease is out, so a
// query outlives the pool's owner.
//
// Conn is closed by its destructor, which may run on any thread but never
// while another thread uses it.
template <class Conn>
class Pool : public Reapable, public std::enable_shared_from_this<Pool<Conn>> {
  struct Entry {
    std::unique_ptr<Conn> conn;
    Clock::time_point created;
    Clock::time_point last_used;
  };

 public:
  using Opener = std::function<Result<std::unique_ptr<Conn>>()>;
  // True when the connection still works (one cheap round trip).
  using Checker = std::function<bool(Conn&)>;

  class Lease {
   public:
    Lease(std::shared_ptr<Pool> pool, Entry entry)
        : pool_(std::move(pool)), entry_(std::move(entry)) {}
    Lease(Lease&& o) noexcept
        : pool_(std::move(o.pool_)), entry_(std::move(o.entry_)), broken_(o.broken_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (pool_) pool_->release(std::move(entry_), broken_);
    }
    Conn& operator*() const { return *entry_.conn; }
    Conn* operator->() const { return entry_.conn.get(); }
    // The connection is lost or out of step with its server: close it instead
    // of handing it to the next caller (unless the pool keeps its connections).
    void discard() { broken_ = true; }

   private:
    std::shared_ptr<Pool> pool_;
    Entry entry_;
    bool broken_ = false;
  };

  // Opens the pool and its first connection. The opener's error is returned
  // unchanged.
  static Result<std::shared_ptr<Pool>> open(PoolSettings settings, Opener opener,
                                            Checker checker = {}) {
    auto first = opener();
    if (!first) return std::move(first).take_error();
    auto pool = std::shared_ptr<Pool>(new Pool(settings, std::move(opener), std::move(checker)));
    auto now = Clock::now();
    pool->idle_.push_back(Entry{std::move(*first), now, now});
    pool->total_ = 1;
    if (!settings.keep_forever) register_for_reaping(pool);
    return pool;
  }

  ~Pool() override = default;

  Result<Lease> acquire() {
    const auto deadline = Clock::now() + settings_.acquire_timeout;
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    for (;;) {
      std::vector<Entry> to_close;
      if (queue_.front() == ticket) {
        take_expired_locked(Clock::now(), to_close);
        if (!idle_.empty()) {
          Entry e = std::move(idle_.back());
          idle_.pop_back();
          queue_.pop_front();
          cv_.notify_all();
          lock.unlock();
          to_close.clear();
          if (settings_.keep_forever || !checker_ || checker_(*e.conn))
            return Lease(this->shared_from_this(), std::move(e));
          e.conn.reset();
          lock.lock();
          --total_;
          // The dead connection is replaced for the same caller, still first.
          queue_.push_front(ticket);
          continue;
        }
        if (total_ < settings_.max_size) {
          ++total_;
          queue_.pop_front();
          cv_.notify_all();
          lock.unlock();
          to_close.clear();
          auto c = opener_();
          if (!c) {
            lock.lock();
            --total_;
            cv_.notify_all();
            return std::move(c).take_error();
          }
          auto now = Clock::now();
          return Lease(this->shared_from_this(), Entry{std::move(*c), now, now});
        }
      }
      if (!to_close.empty()) {
        lock.unlock();
        to_close.clear();
        lock.lock();
        continue;
      }
      if (Clock::now() >= deadline) {
        std::erase(queue_, ticket);
        cv_.notify_all();
        return err(kPoolTimedOut);
      }
      cv_.wait_until(lock, deadline);
    }
  }

  void reap() override {
    std::vector<Entry> to_close;
    std::lock_guard lock(mutex_);
    take_expired_locked(Clock::now(), to_close);
    if (!to_close.empty()) cv_.notify_all();
    // to_close is destroyed after the lock is released (declared first).
  }

  // Open connections, lent out or idle.
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return total_;
  }
  std::size_t idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }
  // Callers waiting in acquire.
  std::size_t waiting_count() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  const PoolSettings& settings() const { return settings_; }

 private:
  Pool(PoolSettings settings, Opener opener, Checker checker)
      : settings_(settings), opener_(std::move(opener)), checker_(std::move(checker)) {}

  bool expired(const Entry& e, Clock::time_point now) const {
    if (settings_.keep_forever) return false;
    return now - e.last_used >= settings_.idle_timeout || now - e.created >= settings_.max_lifetime;
  }

  void take_expired_locked(Clock::time_point now, std::vector<Entry>& out) {
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (expired(*it, now)) {
        out.push_back(std::move(*it));
        it = idle_.erase(it);
        --total_;
      } else {
        ++it;
      }
    }
  }

  void release(Entry e, bool broken) {
    const auto now = Clock::now();
    const bool keep =
        settings_.keep_forever || (!broken && now - e.created < settings_.max_lifetime);
    std::unique_lock lock(mutex_);
    if (keep) {
      e.last_used = now;
      idle_.push_back(std::move(e));
    } else {
      --total_;
    }
    cv_.notify_all();
    lock.unlock();
    // A connection not kept closes here, outside the lock.
  }

  const PoolSettings settings_;
  const Opener opener_;
  const Checker checker_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> idle_;          // the most recently used last
  std::size_t total_ = 0;            // idle + lent out + being opened
  std::deque<std::uint64_t> queue_;  // waiting callers, first come first served
  std::uint64_t next_ticket_ = 0;
};

}  // namespace dovra::db
