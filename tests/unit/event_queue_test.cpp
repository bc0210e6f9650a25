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

TEST(EventQueue, APageThatRanItsBatchMakesRoomAgain) {
  EventQueue q({2, 100}, {10, 100});
  EXPECT_EQ(q.push("a", true), Pushed::Scheduled);
  EXPECT_EQ(q.push("b", true), Pushed::Queued);
  EXPECT_EQ(q.push("c", true), Pushed::Dropped);
  auto batch = q.take_batch();
  EXPECT_EQ(batch.text, "ab");
  EXPECT_EQ(batch.events, 2u);
  // With the page, the batch still fills the queue.
  EXPECT_EQ(q.push("c", true), Pushed::Dropped);
  EXPECT_FALSE(q.batch_done());
  // Idle again: the next push schedules a take.
  EXPECT_EQ(q.push("d", true), Pushed::Scheduled);
  EXPECT_EQ(q.take_batch().text, "d");
}

// While the page has a batch, pushes schedule nothing: the next take is due
// only once the page ran it, whether or not anything waited when it was taken.
TEST(EventQueue, OneBatchIsWithThePageAtATime) {
  EventQueue q({100, 1000}, {2, 100});
  EXPECT_EQ(q.push("a", true), Pushed::Scheduled);
  EXPECT_EQ(q.take_batch().text, "a");
  EXPECT_EQ(q.push("b", true), Pushed::Queued);
  EXPECT_EQ(q.push("c", false), Pushed::Queued);
  EXPECT_EQ(q.push("d", true), Pushed::Queued);
  EXPECT_TRUE(q.batch_done());
  EXPECT_EQ(q.take_batch().text, "bc");
  EXPECT_EQ(q.push("e", true), Pushed::Queued);
  EXPECT_TRUE(q.batch_done());
  EXPECT_EQ(q.take_batch().text, "de");
  EXPECT_FALSE(q.batch_done());
  // Nothing waited: a take finds nothing and the queue is idle.
  EXPECT_EQ(q.push("f", true), Pushed::Scheduled);
  EXPECT_EQ(q.take_batch().text, "f");
  EXPECT_FALSE(q.batch_done());
  EXPECT_EQ(q.take_batch().events, 0u);
  EXPECT_EQ(q.push("g", true), Pushed::Scheduled);
}

// A page that stops answering with a batch in hand: droppable events are
// kept up to the queue's bound, the batch counted, and refused beyond it;
// every other event is kept. When the page answers again it gets all that
// was kept, in order.
TEST(EventQueue, APageThatDoesNotAnswerHoldsTheQueueAtItsBound) {
  const EventQueue::Limits limits{1000, 10 * 1024};
  EventQueue q(limits, {256, 4096});
  const std::string message = text('m', 99) + "\n";
  ASSERT_EQ(q.push(message, true), Pushed::Scheduled);
  ASSERT_EQ(q.take_batch().events, 1u);  // never answered, for now

  std::size_t kept = 0, dropped = 0;
  std::vector<std::string> expected;
  for (int i = 0; i < 10'000; ++i) {
    std::string t = text(static_cast<char>('a' + i % 26), 99) + "\n";
    if (q.push(t, true) == Pushed::Dropped) {
      ++dropped;
    } else {
      ++kept;
      expected.push_back(t);
    }
  }
  // 101 events of 100 bytes beside the 100 with the page: 10,200 of 10,240.
  EXPECT_EQ(kept, 101u);
  EXPECT_EQ(dropped, 10'000u - 101u);
  // The ends of things are never dropped, and do not make room.
  for (int i = 0; i < 5; ++i) {
    std::string end = "end " + std::to_string(i) + "\n";
    EXPECT_EQ(q.push(end, false), Pushed::Queued);
    expected.push_back(end);
  }
  EXPECT_EQ(q.push(message, true), Pushed::Dropped);

  std::string got;
  while (q.batch_done()) {
    auto b = q.take_batch();
    EXPECT_LE(b.text.size(), 4096u);
    got += b.text;
  }
  std::string all;
  for (const auto& t : expected) all += t;
  EXPECT_EQ(got, all);
  // Room again once the page has caught up.
  EXPECT_EQ(q.push(message, true), Pushed::Scheduled);
}

// Batches keep the order and stay within their count and bytes; an event
// larger than a batch goes alone.
TEST(EventQueue, BatchesAreBoundedByCountAndBytes) {
  EventQueue q({100, 1000}, {3, 10});
  for (const auto& t : {text('a', 2), text('b', 2), text('c', 2), text('d', 2), text('e', 6),
                        text('f', 25), text('g', 1)})
    q.push(t, true);
  std::vector<std::string> batches;
  do {
    batches.push_back(q.take_batch().text);
  } while (q.batch_done());
  EXPECT_EQ(batches, (std::vector<std::string>{"aabbcc", "dd" + text('e', 6), text('f', 25), "g"}));
}

}  // namespace
}  // namespace dovra
