#include "lib/event_queue.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dovra {
namespace {

using Pushed = EventQueue::Pushed;

std::string text(char c, std::size_t n) {
  return std::string(n, c);
}

// What a page that stopped reading gets: droppable events up to the limit of
// either kind, and every other event beyond it.
TEST(EventQueue, DroppableEventsAreRefusedWhileTheQueueIsFull) {
  struct Case {
    const char* what;
    EventQueue::Limits limits;
    std::vector<std::size_t> sizes;
    std::vector<Pushed> expected;
  };
  const std::vector<Case> cases = {
      {"by count", {3, 1000}, {1, 1, 1, 1}, {Pushed::Scheduled, Pushed::Queued, Pushed::Queued, Pushed::Dropped}},
      {"by bytes", {100, 10}, {4, 4, 3, 2}, {Pushed::Scheduled, Pushed::Queued, Pushed::Dropped, Pushed::Queued}},
      {"one larger than the whole", {100, 10}, {11, 10}, {Pushed::Dropped, Pushed::Scheduled}},
  };
  for (const auto& c : cases) {
    EventQueue q(c.limits);
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
      EXPECT_EQ(q.push(text('a', c.sizes[i]), true), c.expected[i]) << c.what << " #" << i;
    // Events that must arrive are queued beyond the limits.
    EXPECT_EQ(q.push(text('b', 50), false), Pushed::Queued) << c.what;
    EXPECT_EQ(q.push(text('c', 1), true), Pushed::Dropped) << c.what;
  }
}

TEST(EventQueue, TakingMakesRoomAgain) {
  EventQueue q({2, 100}, {10, 100});
  EXPECT_EQ(q.push("a", true), Pushed::Scheduled);
  EXPECT_EQ(q.push("b", true), Pushed::Queued);
  EXPECT_EQ(q.push("c", true), Pushed::Dropped);
  auto batch = q.take_batch();
  EXPECT_EQ(batch.text, "ab");
  EXPECT_FALSE(batch.more);
  // Idle again: the next push schedules a take.
  EXPECT_EQ(q.push("d", true), Pushed::Scheduled);
  EXPECT_EQ(q.take_batch().text, "d");
}

// Batches keep the order and stay within their count and bytes; an event
// larger than a batch goes alone.
TEST(EventQueue, BatchesAreBoundedByCountAndBytes) {
  EventQueue q({100, 1000}, {3, 10});
  for (const auto& t : {text('a', 2), text('b', 2), text('c', 2), text('d', 2), text('e', 6),
                        text('f', 25), text('g', 1)})
    q.push(t, true);
  std::vector<std::string> batches;
  for (;;) {
    auto b = q.take_batch();
    batches.push_back(b.text);
    if (!b.more) break;
  }
  EXPECT_EQ(batches, (std::vector<std::string>{"aabbcc", "dd" + text('e', 6), text('f', 25), "g"}));
}

}  // namespace
}  // namespace dovra
