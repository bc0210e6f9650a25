#include "lib/task_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "lib/abort_handle.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;

TEST(TaskPool, BlockedTasksNeverStarveANewOne) {
  TaskPool pool(/*keep_idle=*/1);
  constexpr int kBlocked = 12;
  std::latch all_running(kBlocked);
  std::promise<void> release;
  auto released = release.get_future().share();
  for (int i = 0; i < kBlocked; ++i)
    pool.spawn([&, released] {
      all_running.count_down();
      released.wait();
    });
  // Every task got a thread of its own although all earlier ones block.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && !all_running.try_wait(); ++i) std::this_thread::sleep_for(10ms);
    return all_running.try_wait();
  }());
  std::promise<void> quick;
  pool.spawn([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(5s), std::future_status::ready);
  release.set_value();
}

TEST(TaskPool, ReusesIdleThreads) {
  TaskPool pool(4);
  for (int i = 0; i < 50; ++i) {
    std::promise<void> done;
    pool.spawn([&] { done.set_value(); });
    done.get_future().wait();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_LE(pool.thread_count(), 2u);
}

// Two long queries run side by side; aborting one answers it at once with
// "Query cancelled", interrupts its engine, and leaves the other running.
TEST(AbortHandle, AbortAnswersAtOnceAndInterruptsOnlyThatQuery) {
  TaskPool pool;
  auto r1 = std::make_shared<testing::CapturingResponder>();
  auto r2 = std::make_shared<testing::CapturingResponder>();
  auto f1 = r1->future();
  auto f2 = r2->future();
  auto h1 = std::make_shared<AbortHandle>(r1);
  auto h2 = std::make_shared<AbortHandle>(r2);
  std::atomic<int> interrupts1{0}, interrupts2{0};
  std::promise<void> stop1, stop2;
  auto stopped1 = stop1.get_future().share();
  auto stopped2 = stop2.get_future().share();
  std::latch both_running(2);

  auto query = [&](std::shared_ptr<AbortHandle> h, std::shared_ptr<Responder> r,
                   std::atomic<int>& interrupts, std::promise<void>& stop,
                   std::shared_future<void> stopped, const char* answer) {
    return [&, h, r, stopped, answer] {
      ASSERT_TRUE(h->set_interrupt([&] {
        ++interrupts;
        stop.set_value();
      }));
      both_running.count_down();
      stopped.wait();  // the "statement" runs until interrupted or released
      h->clear_interrupt();
      r->resolve(answer);
    };
  };
  pool.spawn(query(h1, r1, interrupts1, stop1, stopped1, "1"));
  pool.spawn(query(h2, r2, interrupts2, stop2, stopped2, "2"));
  both_running.wait();

  EXPECT_TRUE(h1->abort().ok());
  ASSERT_EQ(f1.wait_for(1s), std::future_status::ready);
  auto a1 = f1.get();
  EXPECT_FALSE(a1.ok);
  EXPECT_EQ(a1.text, "Query cancelled");
  EXPECT_EQ(interrupts1.load(), 1);
  EXPECT_TRUE(h1->abort().ok());  // a second cancel changes nothing
  EXPECT_EQ(interrupts1.load(), 1);

  EXPECT_EQ(f2.wait_for(50ms), std::future_status::timeout);
  stop2.set_value();
  ASSERT_EQ(f2.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f2.get().text, "2");
  EXPECT_EQ(interrupts2.load(), 0);
}

TEST(AbortHandle, AStatementIsNotStartedAfterCancel) {
  auto r = std::make_shared<testing::CapturingResponder>();
  AbortHandle h(r);
  EXPECT_TRUE(h.abort().ok());
  EXPECT_TRUE(h.cancelled());
  EXPECT_FALSE(h.set_interrupt([] {}));
  EXPECT_FALSE(r->resolve("late"));  // the late answer of the task is dropped
}

// An interrupt that could not reach the server: the query is answered
// "Query cancelled" all the same, and the cancel hears why.
TEST(AbortHandle, AFailedInterruptIsTheCancelsAnswer) {
  auto r = std::make_shared<testing::CapturingResponder>();
  AbortHandle h(r);
  ASSERT_TRUE(h.set_interrupt([]() -> Status { return err("not delivered"); }));
  Status s = h.abort();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "not delivered");
  EXPECT_FALSE(r->resolve("late"));
  EXPECT_TRUE(h.abort().ok());  // only the first cancel interrupts
}

}  // namespace
}  // namespace dovra
