/*
 * Drives the connection pool with fake connections that only count how often they are opened,
 * checked and closed, so no server is needed. Ids come from the open counter, which lets a test
 * tell a reused connection from a replacement. Leases give their connection back when they go out
 * of scope, so the inner blocks and the reset() calls mark the moment of return. The counters are
 * declared before the pool because the connections write to them as they are destroyed.
 */
#include "db/pool.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace dovra::db {
namespace {

using namespace std::chrono_literals;

// Atomic because the threaded tests can open, check and close connections away from the test's own
// thread.
struct Counters {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> checked{0};
};

struct FakeConn {
  FakeConn(int id, Counters* c) : id(id), counters(c) {}
  // Writes through the raw pointer, so the Counters object must outlive the connection.
  ~FakeConn() { ++counters->closed; }
  int id;
  Counters* counters;
  bool healthy = true;
};

using FakePool = Pool<FakeConn>;

// The first connection gets id 1, the next id 2, since the counter is raised before its value is
// used. Both callbacks keep a reference to the caller's counters.
std::shared_ptr<FakePool> open_pool(Counters& c, PoolSettings s) {
  auto p = FakePool::open(
      s,
      [&c] {
        return Result<std::unique_ptr<FakeConn>>(std::make_unique<FakeConn>(++c.opened, &c));
      },
      [&c](FakeConn& conn) {
        ++c.checked;
        return conn.healthy;
      });
  EXPECT_TRUE(p.ok());
  return *p;
}

// Polls about once a millisecond, up to 2000 times, so a test goes on as soon as the condition
// holds instead of sleeping for a fixed time.
void wait_until(const std::function<bool()>& f) {
  for (int i = 0; i < 2000 && !f(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(f());
}

TEST(Pool, OpensOneConnectionUpFrontAndPassesOpenErrorsOn) {
  Counters c;
  auto pool = open_pool(c, PoolSettings::standard());
  EXPECT_EQ(c.opened, 1);
  EXPECT_EQ(pool->size(), 1u);
  auto failing = FakePool::open(PoolSettings::standard(), [] {
    return Result<std::unique_ptr<FakeConn>>(err("password authentication failed"));
  });
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error(), "password authentication failed");
}

TEST(Pool, ReusesCheckedConnectionsAndReplacesDeadOnes) {
  Counters c;
  auto pool = open_pool(c, PoolSettings::standard());
  int first_id;
  {
    auto a = pool->acquire();
    ASSERT_TRUE(a.ok());
    first_id = (*a)->id;
  }
  {
    auto b = pool->acquire();
    ASSERT_TRUE(b.ok());
    EXPECT_EQ((*b)->id, first_id);
    // Two acquires, two checks: even the connection opened up front is checked before its first
    // use.
    EXPECT_EQ(c.checked, 2);
    (*b)->healthy = false;
  }
  // The check now fails, so the old connection is closed and a new one takes its place, leaving
  // the size at 1.
  auto d = pool->acquire();
  ASSERT_TRUE(d.ok());
  EXPECT_NE((*d)->id, first_id);
  EXPECT_EQ(c.closed, 1);
  EXPECT_EQ(pool->size(), 1u);
}

TEST(Pool, DiscardedConnectionsAreClosed) {
  Counters c;
  auto pool = open_pool(c, PoolSettings::standard());
  {
    auto a = pool->acquire();
    a->discard();
  }
  EXPECT_EQ(c.closed, 1);
  EXPECT_EQ(pool->size(), 0u);
  // With the pool empty, this acquire has to open a new connection.
  EXPECT_TRUE(pool->acquire().ok());
}

TEST(Pool, WaitsAtMostTheAcquireTimeoutWhenFull) {
  Counters c;
  auto s = PoolSettings::standard(2);
  s.acquire_timeout = 150ms;
  auto pool = open_pool(c, s);
  auto a = pool->acquire();
  auto b = pool->acquire();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(c.opened, 2);
  auto t0 = Clock::now();
  // Both places are held by this same thread, so nothing can be returned and the wait must run
  // out.
  auto d = pool->acquire();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), kPoolTimedOut);
  EXPECT_GE(Clock::now() - t0, 150ms);
  // A caller that timed out must leave the queue, or it would still be counted here.
  EXPECT_EQ(pool->waiting_count(), 0u);
}

TEST(Pool, ServesWaitersInArrivalOrder) {
  Counters c;
  auto pool = open_pool(c, PoolSettings::standard(1));
  // Held through a pointer so that reset() can return the lease at a chosen moment, once the
  // waiters are queued.
  auto held = std::make_unique<Result<FakePool::Lease>>(pool->acquire());
  ASSERT_TRUE(held->ok());
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      auto l = pool->acquire();
      ASSERT_TRUE(l.ok());
      // The lock is declared after the lease and so is released first. The connection goes back
      // only after the push, so the recorded order is the order of service.
      std::lock_guard lock(m);
      order.push_back(i);
    });
    // Each thread must be queued before the next one starts; otherwise the scheduler would decide
    // the arrival order.
    wait_until([&] { return pool->waiting_count() == static_cast<std::size_t>(i + 1); });
  }
  held.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(c.opened, 1);
}

TEST(Pool, ClosesIdleAndOldConnections) {
  Counters c;
  auto s = PoolSettings::standard();
  s.idle_timeout = 50ms;
  // Far longer than the test, so only the idle limit can close the connection; the second half
  // swaps the two limits.
  s.max_lifetime = 10s;
  auto pool = open_pool(c, s);
  std::this_thread::sleep_for(80ms);
  pool->reap();
  EXPECT_EQ(c.closed, 1);
  EXPECT_EQ(pool->size(), 0u);

  s.idle_timeout = 10s;
  s.max_lifetime = 50ms;
  Counters c2;
  auto old = open_pool(c2, s);
  {
    auto l = old->acquire();
    std::this_thread::sleep_for(80ms);
  }
  // Past its lifetime: closed when handed back rather than kept.
  EXPECT_EQ(c2.closed, 1);
  EXPECT_EQ(old->size(), 0u);
}

TEST(Pool, KeptConnectionsNeverCloseWhileThePoolLives) {
  Counters c;
  // Limits of 1 ms, a reap, a failed health flag and a discard would each end a standard
  // connection; here id 1 must survive them all, unchecked.
  auto s = PoolSettings::kept(1);
  s.idle_timeout = 1ms;
  s.max_lifetime = 1ms;
  auto pool = open_pool(c, s);
  std::this_thread::sleep_for(20ms);
  pool->reap();
  {
    auto l = pool->acquire();
    ASSERT_TRUE(l.ok());
    EXPECT_EQ((*l)->id, 1);
    (*l)->healthy = false;
    l->discard();
  }
  auto l = pool->acquire();
  ASSERT_TRUE(l.ok());
  EXPECT_EQ((*l)->id, 1);
  EXPECT_EQ(c.checked, 0);
  EXPECT_EQ(c.closed, 0);
}

// A new connection that fails to open while the pool grows gives its caller
// the opener's text, frees its place, and the next caller may open again.
TEST(Pool, AnOpenThatFailsWhileGrowingFreesItsPlace) {
  Counters c;
  std::atomic<bool> refuse{false};
  auto pool = FakePool::open(PoolSettings::standard(2), [&] {
    if (refuse) return Result<std::unique_ptr<FakeConn>>(err("too many connections"));
    return Result<std::unique_ptr<FakeConn>>(std::make_unique<FakeConn>(++c.opened, &c));
  });
  ASSERT_TRUE(pool.ok());
  auto first = (*pool)->acquire();
  ASSERT_TRUE(first.ok());
  // One of two places is in use, so the next acquire tries to open a second connection and is
  // refused.
  refuse = true;
  auto grown = (*pool)->acquire();
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error(), "too many connections");
  EXPECT_EQ((*pool)->size(), 1u);
  EXPECT_EQ((*pool)->waiting_count(), 0u);
  refuse = false;
  auto again = (*pool)->acquire();
  ASSERT_TRUE(again.ok());
  // Had the failed open kept its place, the pool would count as full and this acquire would time
  // out.
  EXPECT_EQ((*pool)->size(), 2u);
  EXPECT_EQ(c.opened, 2);
}

// A caller that waited for the only connection and finds it dead gets a new
// one in its place, and those behind it keep their turn.
TEST(Pool, ADeadConnectionIsReplacedWhileOthersWait) {
  Counters c;
  auto pool = open_pool(c, PoolSettings::standard(1));
  auto held = std::make_unique<Result<FakePool::Lease>>(pool->acquire());
  ASSERT_TRUE(held->ok());
  std::mutex m;
  std::vector<int> ids;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      auto l = pool->acquire();
      ASSERT_TRUE(l.ok()) << l.error();
      std::lock_guard lock(m);
      ids.push_back((*l)->id);
    });
    wait_until([&] { return pool->waiting_count() == static_cast<std::size_t>(i + 1); });
  }
  (**held)->healthy = false;
  // All three waiters are queued by now. The first is handed connection 1, finds it dead and gets
  // connection 2 in the pool's only place.
  held.reset();
  for (auto& t : threads) t.join();
  // The dead one was closed and one replacement served all three in turn.
  EXPECT_EQ(ids, (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(c.opened, 2);
  EXPECT_EQ(c.closed, 1);
  EXPECT_EQ(pool->size(), 1u);
}

TEST(Pool, ALeaseKeepsThePoolAlive) {
  Counters c;
  auto pool = open_pool(c, PoolSettings::standard());
  auto l = std::make_unique<Result<FakePool::Lease>>(pool->acquire());
  pool.reset();
  EXPECT_EQ(c.closed, 0);
  EXPECT_EQ((**l)->id, 1);
  l.reset();  // the last holder: the pool closes with its connection
  EXPECT_EQ(c.closed, 1);
}

}  // namespace
}  // namespace dovra::db
