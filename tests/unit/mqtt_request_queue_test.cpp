/*
 * Tests the bounded queue that carries requests from calling threads to the MQTT loop. Callers
 * push and wait while it is full; the loop pops without waiting and can ask that acknowledged
 * publishes be held back. Closing, aborting or disconnecting turns waiting and later pushes away.
 * A file descriptor tells the loop through poll that something has arrived.
 */
#include "mqtt/request_queue.hpp"

#include <poll.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace dovra::mqtt {
namespace {

using namespace std::chrono_literals;

// EXPECT is used because a fatal ASSERT returns without a value and so cannot stand in a function
// that returns one.
std::shared_ptr<RequestQueue> queue_of(std::size_t capacity) {
  auto q = RequestQueue::create(capacity);
  EXPECT_TRUE(q.ok());
  return q.value();
}

// QoS 0, so a pop that holds acknowledged publishes still takes it when it is at the head.
MqttRequest publish_to(const std::string& topic) {
  return PublishRequest{topic, "p", 0, false};
}

TEST(RequestQueue, AFullQueueMakesPushWaitForRoomInOrder) {
  auto q = queue_of(2);
  ASSERT_TRUE(q->push(publish_to("a")).ok());
  ASSERT_TRUE(q->push(publish_to("b")).ok());
  // The third push blocks its caller, so it runs on a thread of its own. The timeout below shows
  // that it is waiting.
  auto waiting = std::async(std::launch::async, [&] { return q->push(publish_to("c")); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);

  auto first = q->pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<PublishRequest>(*first).topic, "a");
  // Taking "a" frees one place, which must wake the waiting push. The 2 s are just an upper limit.
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().ok());
  EXPECT_EQ(std::get<PublishRequest>(*q->pop()).topic, "b");
  EXPECT_EQ(std::get<PublishRequest>(*q->pop()).topic, "c");
  // An empty queue gives nothing back at once; pop does not wait.
  EXPECT_FALSE(q->pop());
}

// A held QoS 1 or 2 publish at the head holds back everything behind it, so
// the requests still reach the client in the order they were made.
TEST(RequestQueue, HoldingAcknowledgedPublishesKeepsTheOrder) {
  struct Case {
    MqttRequest head;
    bool taken_when_held;
  };
  const Case cases[] = {
      {PublishRequest{"h", "p", 0, false}, true},
      {PublishRequest{"h", "p", 1, false}, false},
      {PublishRequest{"h", "p", 2, true}, false},
      {SubscribeRequest{"h", 2}, true},
      {UnsubscribeRequest{"h"}, true},
  };
  for (const auto& c : cases) {
    auto q = queue_of(4);
    ASSERT_TRUE(q->push(c.head).ok());
    ASSERT_TRUE(q->push(publish_to("after")).ok());
    // true asks the queue to hold publishes of QoS 1 and 2. Subscriptions pass even with QoS 2,
    // since the rule concerns publishes.
    auto held = q->pop(true);
    EXPECT_EQ(held.has_value(), c.taken_when_held) << c.head.index();
    if (!held) {
      EXPECT_FALSE(q->pop(true));  // QoS 0 behind it is not taken either
      held = q->pop(false);
      ASSERT_TRUE(held);
    }
    EXPECT_EQ(held->index(), c.head.index());
    // With the head gone, the QoS 0 publish is first and passes even while holding.
    EXPECT_EQ(std::get<PublishRequest>(*q->pop(true)).topic, "after");
    EXPECT_TRUE(q->empty());
  }
}

// Whatever ends the loop also ends every wait for room, with the client's text.
TEST(RequestQueue, WaitersAndLaterPushesAreRefusedOnceTheLoopIsGone) {
  for (int how = 0; how < 3; ++how) {
    // With room for one, "a" fills the queue and "b" has to wait. Each way of ending needs a fresh
    // queue, as an ended one takes no more.
    auto q = queue_of(1);
    ASSERT_TRUE(q->push(publish_to("a")).ok());
    auto waiting = std::async(std::launch::async, [&] { return q->push(publish_to("b")); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    if (how == 0) q->close();
    if (how == 1) q->request_abort();
    if (how == 2) q->request_disconnect(RequestQueue::Clock::now() + 1s);
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready) << how;
    auto s = waiting.get();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "The client is not currently connected.");
    // "a" was never popped, so the queue is still full: this push must be refused before it waits
    // for room, or the test would hang.
    EXPECT_FALSE(q->push(publish_to("c")).ok());
  }
}

TEST(RequestQueue, OrdersAndWakeUpsReachTheLoop) {
  auto q = queue_of(4);
  EXPECT_FALSE(q->orders().abort);
  EXPECT_FALSE(q->orders().disconnect_by);
  ASSERT_TRUE(q->push(publish_to("a")).ok());
  pollfd p{q->wake_fd(), POLLIN, 0};
  // A timeout of 0 makes poll report the present state without waiting.
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  q->clear_wake();
  // Nothing was popped, yet the descriptor is quiet: it signals news, not a non-empty queue. A
  // loop that clears it must therefore look at the queue itself.
  EXPECT_EQ(::poll(&p, 1, 0), 0);

  auto deadline = RequestQueue::Clock::now() + 1s;
  q->request_disconnect(deadline);
  q->request_disconnect(deadline + 5s);  // the first deadline stands
  // Orders wake the loop through the same descriptor as requests.
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  ASSERT_TRUE(q->orders().disconnect_by);
  EXPECT_EQ(*q->orders().disconnect_by, deadline);
  q->request_abort();
  EXPECT_TRUE(q->orders().abort);
}

}  // namespace
}  // namespace dovra::mqtt
