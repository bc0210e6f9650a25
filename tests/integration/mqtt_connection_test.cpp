#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/event_queue.hpp"
#include "commands/command_table.hpp"
#include "mqtt/mqtt_connection.hpp"
#include "mqtt_test_support.hpp"
#include "support/fake_host.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using namespace testing::mqtt_support;
using testing::Answer;
using testing::call;
using testing::call_async;
using testing::FakeHost;
using Clock = std::chrono::steady_clock;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const std::string kGone = "The client is not currently connected.";

class MqttConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b = broker();
    prefix = unique_name("topic");
  }

  std::string connect(const Json& config) {
    auto a = call(app, "mqtt_connect", {{"config", config}});
    EXPECT_TRUE(a.ok) << a.text;
    return a.ok ? a.json().get<std::string>() : "";
  }
  std::string connect_broker(const std::string& client_id = "") {
    return connect(mqtt_config(b.host, b.port, client_id));
  }
  Answer publish(const std::string& id, const std::string& topic, const std::string& payload,
                 int qos = 0, bool retain = false) {
    return call(app, "mqtt_publish",
                {{"connectionId", id},
                 {"topic", topic},
                 {"payload", payload},
                 {"qos", qos},
                 {"retain", retain}});
  }
  Answer subscribe(const std::string& id, const std::string& topic, int qos = 0) {
    return call(app, "mqtt_subscribe", {{"connectionId", id}, {"topic", topic}, {"qos", qos}});
  }
  Answer unsubscribe(const std::string& id, const std::string& topic) {
    return call(app, "mqtt_unsubscribe", {{"connectionId", id}, {"topic", topic}});
  }
  Answer disconnect(const std::string& id) {
    return call(app, "mqtt_disconnect", {{"connectionId", id}});
  }
  // Connects to a fake broker that answers CONNACK and returns once that
  // has been read, as far as a wait can tell.
  std::string connect_accepted(const FakeBroker& fake) {
    auto id = connect(mqtt_config("127.0.0.1", fake.port()));
    auto until = Clock::now() + 5s;
    while (fake.accepted() == 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // the CONNACK is read
    return id;
  }
  // Returns once the connection's own publish has come back: it is connected
  // and subscribed.
  void wait_streaming(const std::string& id) {
    std::string marker = prefix + "/ready/" + id;
    ASSERT_TRUE(publish(id, marker, "").ok);
    ASSERT_TRUE(wait_for_topic(host, id, marker)) << "no stream on " << id;
  }
  // Whether the broker lost `id`'s connection without a goodbye: closed, or
  // reset ("disconnected: Broken pipe", a socket error).
  static bool lost(BrokerLog& log, const std::string& id) {
    return log.contains("Client " + id + " closed its connection.") ||
           log.contains("Client " + id + " disconnected: ") || log.contains("Socket error on client " + id);
  }
  // Waits for the broker's last line on `id`; true when that is the goodbye
  // read, and the connection was not lost besides.
  static bool said_goodbye(BrokerLog& log, const std::string& id) {
    auto said = "Client " + id + " disconnected.";
    auto until = Clock::now() + 30s;
    while (!log.contains(said) && !lost(log, id) && Clock::now() < until) std::this_thread::sleep_for(20ms);
    return log.contains(said) && !lost(log, id);
  }
  // The "mqtt-connection-ended" events of `id`.
  std::vector<Json> ends_of(const std::string& id) {
    std::vector<Json> out;
    for (auto& e : host.events())
      if (e.name == "mqtt-connection-ended" && e.payload["connection_id"] == id)
        out.push_back(e.payload);
    return out;
  }
  std::optional<Json> wait_ended(const std::string& id) {
    auto until = Clock::now() + 30s;
    for (;;) {
      auto seen = host.events().size();
      if (auto ends = ends_of(id); !ends.empty()) return ends.front();
      if (Clock::now() >= until) return std::nullopt;
      host.wait_for_events(seen + 1, 100ms);
    }
  }
  std::optional<Json> event(const std::string& id, const std::string& topic) {
    return wait_for_topic(host, id, topic);
  }
  // Publishes until one call does not answer within 2 s (generous for a
  // loaded machine: a queued publish answers at once, one waiting for room
  // not before the disconnect) or `most` were queued. Returns how many were
  // queued; `blocked` holds the waiting call, if any.
  int publish_until_blocked(const std::string& id, int most, std::future<Answer>& blocked,
                            const std::function<Json(int)>& publish_args) {
    for (int queued = 0; queued < most; ++queued) {
      Json args = publish_args(queued);
      args["connectionId"] = id;
      auto f = call_async(app, "mqtt_publish", args);
      if (f.wait_for(2s) != std::future_status::ready) {
        blocked = std::move(f);
        return queued;
      }
      auto a = f.get();
      EXPECT_EQ(a.text, "null") << "publish " << queued;
      if (!a.ok) return queued;
    }
    return most;
  }
  // The disconnect of a stuck connection ends in bounded time and answers
  // the publish that waited for room.
  void disconnect_releases(const std::string& id, std::future<Answer>& blocked) {
    auto t0 = Clock::now();
    EXPECT_EQ(disconnect(id).text, "null");
    EXPECT_LT(Clock::now() - t0, 4s);
    ASSERT_EQ(blocked.wait_for(2s), std::future_status::ready);
    auto refused = blocked.get();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, kGone);
  }

  FakeHost host;
  App app{host, command_table()};
  Broker b;
  std::string prefix;
};

TEST_F(MqttConnectionTest, ConnectAnswersAnIdBeforeTheBrokerIsReached) {
  FakeBroker silent(FakeBroker::Mode::Silent);
  auto t0 = Clock::now();
  auto id = connect(mqtt_config("127.0.0.1", silent.port()));
  // The silent broker never answers: any answer came before it was reached,
  // and well before the 5 s connect time-out.
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_THAT(id, ::testing::MatchesRegex(
                      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  // Requests are queued while the client is still connecting.
  auto p = publish(id, prefix + "/early", "x");
  EXPECT_TRUE(p.ok) << p.text;

  t0 = Clock::now();
  EXPECT_EQ(disconnect(id).text, "null");
  EXPECT_LT(Clock::now() - t0, 3s);
  EXPECT_EQ(disconnect(id).text, "null");
  EXPECT_EQ(publish(id, prefix + "/late", "x").text, "Connection not found");
  EXPECT_TRUE(events_of(host, id).empty());
}

// Settings the client would refuse inside its loop, where a connection's
// failure is silent, are refused by mqtt_connect itself.
TEST_F(MqttConnectionTest, ConnectRefusesAnIdentifierOrLoginTheClientCannotSend) {
  const std::string nul(1, '\0');
  struct Case {
    Json config;
    std::string text;
  };
  const Case cases[] = {
      {mqtt_config(b.host, b.port, "tab\tid"),
       "MQTT connection failed: Invalid client identifier: it is not valid UTF-8 or contains a "
       "control character"},
      {mqtt_config(b.host, b.auth_port, "", b.user, b.password + nul),
       "MQTT connection failed: Invalid user name or password: it contains a NUL character"},
  };
  for (const auto& c : cases) {
    auto a = call(app, "mqtt_connect", {{"config", c.config}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, c.text);
  }
  EXPECT_EQ(app.state.mqtt.size(), 0u);
}

TEST_F(MqttConnectionTest, UnreachableBrokerEndsTheLoopSilently) {
  auto id = connect(mqtt_config("127.0.0.1", free_port()));
  // Once the loop has given up, requests are refused with the client's text.
  Answer a;
  auto until = Clock::now() + 6s;
  do {
    a = publish(id, prefix + "/x", "x");
    if (!a.ok) break;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < until);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, kGone);
  EXPECT_EQ(subscribe(id, prefix + "/#").text, kGone);
  EXPECT_TRUE(events_of(host, id).empty());
  // Never accepted: nothing was live to end.
  EXPECT_TRUE(ends_of(id).empty());
  EXPECT_EQ(disconnect(id).text, "null");
}

TEST_F(MqttConnectionTest, OwnPublishesComeBackToEveryConnection) {
  auto a = connect_broker();
  // Any db_type is taken as a broker; the same record twice gives two
  // independent connections.
  Json other = mqtt_config(b.host, b.port);
  other["db_type"] = "postgresql";
  auto c = connect(other);
  ASSERT_NE(a, c);
  wait_streaming(a);
  wait_streaming(c);

  auto before = now_ms();
  ASSERT_EQ(publish(a, prefix + "/echo", "hello").text, "null");
  auto ea = event(a, prefix + "/echo");
  auto ec = event(c, prefix + "/echo");
  auto after = now_ms();
  ASSERT_TRUE(ea && ec);

  std::vector<std::string> keys;
  for (auto& [k, v] : ea->items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("connection_id", "topic", "payload_base64", "qos",
                                           "retain", "timestamp_ms"));
  EXPECT_EQ((*ea)["connection_id"], a);
  EXPECT_EQ((*ea)["topic"], prefix + "/echo");
  EXPECT_EQ((*ea)["payload_base64"], "aGVsbG8=");
  EXPECT_EQ((*ea)["qos"], 0);
  EXPECT_EQ((*ea)["retain"], false);
  EXPECT_GE((*ea)["timestamp_ms"].get<std::int64_t>(), before);
  EXPECT_LE((*ea)["timestamp_ms"].get<std::int64_t>(), after);
  EXPECT_EQ((*ec)["connection_id"], c);
  EXPECT_EQ((*ec)["payload_base64"], "aGVsbG8=");
}

TEST_F(MqttConnectionTest, RetainedMessagesArriveWithRetainTrue) {
  auto a = connect_broker();
  wait_streaming(a);
  std::string topic = prefix + "/retained";
  ASSERT_EQ(publish(a, topic, "kept", 1, true).text, "null");
  auto live = event(a, topic);
  ASSERT_TRUE(live);
  EXPECT_EQ((*live)["retain"], false);  // delivered live, not as the retained copy

  auto late = connect_broker();
  auto stored = event(late, topic);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["retain"], true);
  EXPECT_EQ(base64_decode((*stored)["payload_base64"]), "kept");

  // An empty retained message clears it. It must reach the broker before the
  // connection closes: a retained copy left behind shows up in every later
  // subscriber of "#", the window's tests among them.
  ASSERT_EQ(publish(a, topic, "", 1, true).text, "null");
  EXPECT_TRUE(wait_for(
      host, a,
      [&](const std::vector<Json>& evs) {
        return std::count_if(evs.begin(), evs.end(), [&](const Json& e) { return e["topic"] == topic; }) >= 2;
      },
      std::chrono::seconds(20)));
}

TEST_F(MqttConnectionTest, QosIsMappedAndDelivered) {
  auto a = connect_broker();
  wait_streaming(a);
  ASSERT_EQ(unsubscribe(a, "#").text, "null");
  ASSERT_EQ(subscribe(a, prefix + "/q/#", 2).text, "null");
  struct Case {
    int sent;
    int delivered;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 0}, Case{255, 0}}) {
    std::string topic = prefix + "/q/" + std::to_string(c.sent);
    ASSERT_EQ(publish(a, topic, "m", c.sent).text, "null");
    auto e = event(a, topic);
    ASSERT_TRUE(e) << topic;
    EXPECT_EQ((*e)["qos"], c.delivered) << "qos " << c.sent;
  }
}

TEST_F(MqttConnectionTest, PayloadsAndTopicsRoundTripThroughBase64) {
  auto a = connect_broker();
  wait_streaming(a);

  ASSERT_EQ(publish(a, prefix + "/empty", "").text, "null");
  auto empty = event(a, prefix + "/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["payload_base64"], "");

  std::string text = "héllo ✓ 日本";
  std::string topic = prefix + "/ünïcødé/日本 x";
  ASSERT_EQ(publish(a, topic, text).text, "null");
  auto unicode = event(a, topic);
  ASSERT_TRUE(unicode);
  EXPECT_EQ((*unicode)["topic"], topic);
  EXPECT_EQ(base64_decode((*unicode)["payload_base64"]), text);

  std::string bytes("\x00\xff\x80\x7f\n\r\xc3", 7);
  publish_raw(b, prefix + "/binary", bytes);
  auto binary = event(a, prefix + "/binary");
  ASSERT_TRUE(binary);
  EXPECT_EQ((*binary)["payload_base64"], "AP+AfwoNww==");
  EXPECT_EQ(base64_decode((*binary)["payload_base64"]), bytes);
}

TEST_F(MqttConnectionTest, DollarTopicsAreNotMatchedByHash) {
  auto a = connect_broker();
  wait_streaming(a);
  std::string dollar = "$" + prefix + "/x";
  ASSERT_EQ(publish(a, dollar, "d").text, "null");
  ASSERT_EQ(publish(a, prefix + "/after", "a").text, "null");
  ASSERT_TRUE(event(a, prefix + "/after"));
  // Mosquitto's own retained $SYS topics would have come right after the
  // subscription, before everything above.
  for (auto& e : events_of(host, a))
    EXPECT_FALSE(e["topic"].get<std::string>().starts_with("$")) << e["topic"];

  // The same topic does arrive when asked for by name.
  ASSERT_EQ(subscribe(a, "$" + prefix + "/#").text, "null");
  ASSERT_EQ(publish(a, dollar, "d").text, "null");
  EXPECT_TRUE(event(a, dollar));
}

TEST_F(MqttConnectionTest, LargeMessagesDoNotEndTheStream) {
  auto a = connect_broker();
  wait_streaming(a);

  std::string kib100(100 * 1024, 'k');
  ASSERT_EQ(publish(a, prefix + "/100k", kib100).text, "null");
  auto e100 = event(a, prefix + "/100k");
  ASSERT_TRUE(e100);
  EXPECT_EQ(base64_decode((*e100)["payload_base64"]), kib100);

  // 16 MiB is delivered; one byte more is skipped and the stream goes on.
  // These travel on a "$" topic, which "#" does not match, so the tests
  // running beside this one are not sent 32 MiB each.
  std::string big = "$" + prefix;
  ASSERT_EQ(subscribe(a, big + "/#").text, "null");
  ASSERT_EQ(publish(a, big + "/ready", "").text, "null");
  ASSERT_TRUE(event(a, big + "/ready"));  // the subscription is in place
  publish_raw(b, big + "/16m", std::string(mqtt::kMaxMessageBytes, 'm'));
  publish_raw(b, big + "/over", std::string(mqtt::kMaxMessageBytes + 1, 'o'));
  ASSERT_EQ(publish(a, big + "/after", "still here").text, "null");
  ASSERT_TRUE(event(a, big + "/after"));
  bool got16 = false;
  for (auto& e : events_of(host, a, big + "/")) {
    EXPECT_NE(e["topic"], big + "/over");
    if (e["topic"] == big + "/16m") {
      got16 = true;
      EXPECT_EQ(e["payload_base64"].get<std::string>().size(), 22369624u);
    }
  }
  EXPECT_TRUE(got16);
}

TEST_F(MqttConnectionTest, PublishOver16MiBIsRefusedAtOnce) {
  auto a = connect_broker();
  wait_streaming(a);
  auto big = publish(a, prefix + "/big", std::string(mqtt::kMaxMessageBytes + 1, 'b'));
  EXPECT_FALSE(big.ok);
  EXPECT_EQ(big.text,
            "Payload too large: an MQTT message may carry at most 16 MiB (16777217 bytes given)");
  // The connection is untouched.
  ASSERT_EQ(publish(a, prefix + "/small", "s").text, "null");
  EXPECT_TRUE(event(a, prefix + "/small"));
}

TEST_F(MqttConnectionTest, TopicsAreCheckedBeforeQueueing) {
  auto a = connect_broker();
  wait_streaming(a);
  EXPECT_EQ(subscribe(a, "a/#/b").text,
            "Invalid topic filter: # is allowed only as the whole last level");
  EXPECT_EQ(subscribe(a, "").text, "Invalid topic filter: it must not be empty");
  EXPECT_EQ(unsubscribe(a, "a+/b").text,
            "Invalid topic filter: + must stand alone as a whole level");
  EXPECT_EQ(publish(a, prefix + "/+", "x").text,
            "Invalid topic name: the wildcards + and # are not allowed in a topic to publish to");
  EXPECT_EQ(publish(a, "", "x").text, "Invalid topic name: it must not be empty");
  EXPECT_EQ(subscribe(a, prefix + "/+/b", 1).text, "null");
  EXPECT_EQ(subscribe(a, "#", 0).text, "null");
  // None of the refusals harmed the connection.
  ASSERT_EQ(publish(a, prefix + "/ok", "x").text, "null");
  EXPECT_TRUE(event(a, prefix + "/ok"));
}

TEST_F(MqttConnectionTest, UnsubscribingHashStopsTheStream) {
  auto a = connect_broker();
  auto watcher = connect_broker();
  wait_streaming(a);
  wait_streaming(watcher);
  ASSERT_EQ(unsubscribe(a, "#").text, "null");
  ASSERT_EQ(publish(a, prefix + "/after", "x").text, "null");
  ASSERT_TRUE(event(watcher, prefix + "/after"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events_of(host, a, prefix + "/after").empty());
  // Still open: it answers requests.
  EXPECT_EQ(publish(a, prefix + "/again", "x").text, "null");
}

TEST_F(MqttConnectionTest, UnknownIdsAreNotFound) {
  EXPECT_EQ(publish("no-such-id", "a", "x").text, "Connection not found");
  EXPECT_EQ(subscribe("no-such-id", "a").text, "Connection not found");
  EXPECT_EQ(unsubscribe("no-such-id", "a").text, "Connection not found");
  EXPECT_EQ(disconnect("no-such-id").text, "null");
  EXPECT_EQ(disconnect("no-such-id").text, "null");
}

TEST_F(MqttConnectionTest, DisconnectSaysGoodbyeToTheBroker) {
  auto client_id = unique_name("bye");
  BrokerLog log(b.log);
  auto a = connect_broker(client_id);
  wait_streaming(a);
  // Queued just before the goodbye: still sent, ahead of it.
  ASSERT_EQ(publish(a, prefix + "/last-words", "x").text, "null");
  auto t0 = Clock::now();
  EXPECT_EQ(disconnect(a).text, "null");
  EXPECT_LT(Clock::now() - t0, 1500ms);  // did not wait for the bound
  EXPECT_TRUE(said_goodbye(log, client_id));
  EXPECT_TRUE(log.contains("Received PUBLISH from " + client_id + " (d0, q0, r0, m0, '" + prefix +
                           "/last-words'"));
  EXPECT_TRUE(ends_of(a).empty());
  EXPECT_EQ(disconnect(a).text, "null");
  EXPECT_EQ(publish(a, prefix + "/x", "x").text, "Connection not found");
}

// Messages still arriving when the goodbye goes out must not cost it: a
// socket closed with unread data ends in a reset, and a broker that sees the
// reset first drops the DISCONNECT it had not read yet.
TEST_F(MqttConnectionTest, DisconnectSaysGoodbyeWhileMessagesPourIn) {
  for (int round = 0; round < 5; ++round) {
    auto client_id = unique_name("bye-busy");
    BrokerLog log(b.log);
    auto a = connect_broker(client_id);
    wait_streaming(a);
    // A $ topic, which "#" does not match: the flood reaches this connection
    // alone, not the other tests' connections to the same broker.
    const std::string flood_topic = "$" + prefix + "/flood";
    ASSERT_EQ(subscribe(a, "$" + prefix + "/#").text, "null");
    std::atomic<bool> stop{false};
    std::thread flood([&] { publish_until(b, flood_topic, std::string(4096, 'x'), stop); });
    // Not an ASSERT: the flood must be stopped and joined whatever happens.
    EXPECT_TRUE(wait_for_topic(host, a, flood_topic));
    EXPECT_EQ(disconnect(a).text, "null");
    stop = true;
    flood.join();
    EXPECT_TRUE(said_goodbye(log, client_id)) << "round " << round;
  }
}

// The user's own disconnect is never told back to the page as the broker's
// end, whatever the broker does while the goodbye is under way: here it goes
// away with the connection's writes stalled and the DISCONNECT still unsent.
TEST_F(MqttConnectionTest, NoEndIsToldAfterTheUsersOwnDisconnect) {
  auto stall = std::make_unique<FakeBroker>(FakeBroker::Mode::Stall);
  auto id = connect_accepted(*stall);
  ASSERT_EQ(publish(id, "big", std::string(mqtt::kMaxMessageBytes, 'x')).text, "null");
  auto conn = app.state.mqtt.get(id);
  ASSERT_TRUE(conn);

  auto bye = call_async(app, "mqtt_disconnect", {{"connectionId", id}});
  auto until = Clock::now() + 5s;
  while (!(*conn)->client().orders().disconnect_by && Clock::now() < until)
    std::this_thread::sleep_for(5ms);
  stall.reset();  // its sockets close with our bytes unread: a reset
  ASSERT_EQ(bye.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(bye.get().text, "null");
  EXPECT_TRUE(ends_of(id).empty());
}

// The in-order end after a DISCONNECT reads what a broker still sends until
// it closes, at most for the disconnect's bound, and no longer once the
// connection is aborted (dropped, as when the app closes).
TEST_F(MqttConnectionTest, AnAbortEndsTheInOrderEndAtOnce) {
  FakeBroker keeps_open(FakeBroker::Mode::Chatter);
  auto id = connect_accepted(keeps_open);
  auto conn = app.state.mqtt.take(id);
  ASSERT_TRUE(conn);

  auto goodbye = std::async(std::launch::async, [&] {
    auto t0 = Clock::now();
    (*conn)->disconnect(20s);
    return Clock::now() - t0;
  });
  auto until = Clock::now() + 10s;
  while (!keeps_open.read_disconnect() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(keeps_open.read_disconnect());
  (*conn)->client().request_abort();
  ASSERT_EQ(goodbye.wait_for(25s), std::future_status::ready);
  EXPECT_LT(goodbye.get(), 3s);
  EXPECT_TRUE(ends_of(id).empty());
}

TEST_F(MqttConnectionTest, DroppingAConnectionClosesItWithoutDisconnect) {
  auto client_id = unique_name("drop");
  BrokerLog log(b.log);
  auto a = connect_broker(client_id);
  wait_streaming(a);
  auto conn = app.state.mqtt.take(a);
  ASSERT_TRUE(conn);
  auto t0 = Clock::now();
  conn->reset();
  EXPECT_LT(Clock::now() - t0, 500ms);
  // Closed, or reset when messages were still arriving: never a goodbye.
  EXPECT_FALSE(said_goodbye(log, client_id));
  EXPECT_TRUE(lost(log, client_id));
}

// MQTT keeps one connection per client identifier: the broker ends the older
// one when another client connects with the same identifier. The connection
// that lost it says so, after every message it had received.
TEST_F(MqttConnectionTest, AnotherClientWithTheSameIdEndsTheConnectionAndItSaysSo) {
  auto client_id = unique_name("taken");
  auto first = connect_broker(client_id);
  wait_streaming(first);
  EXPECT_TRUE(ends_of(first).empty());
  auto second = connect_broker(client_id);
  wait_streaming(second);
  auto ended = wait_ended(first);
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["reason"], "The connection was lost.");
  auto all = host.events();
  auto end_at = std::find_if(all.begin(), all.end(), [&](const auto& e) {
    return e.name == "mqtt-connection-ended" && e.payload["connection_id"] == first;
  });
  EXPECT_TRUE(std::none_of(end_at, all.end(), [&](const auto& e) {
    return e.name == "mqtt-message" && e.payload["connection_id"] == first;
  }));
  EXPECT_EQ(ends_of(first).size(), 1u);
  EXPECT_EQ(publish(first, prefix + "/x", "x").text, kGone);
  EXPECT_TRUE(ends_of(second).empty());
  EXPECT_EQ(disconnect(first).text, "null");
  EXPECT_EQ(disconnect(second).text, "null");
}

// "Test" of a record that is open probes with an identifier of its own, so
// the open connection keeps streaming; a record that is not open is probed
// with its own identifier.
TEST_F(MqttConnectionTest, TestOfAnOpenRecordKeepsItsConnection) {
  auto client_id = unique_name("tested");
  auto config = mqtt_config(b.host, b.port, client_id);
  const std::string as_client = "as " + client_id + " (p2, c1, k30).";
  auto a = connect(config);
  wait_streaming(a);
  BrokerLog while_open(b.log);
  EXPECT_EQ(call(app, "test_connection", {{"config", config}}).text, "null");
  wait_streaming(a);
  EXPECT_TRUE(ends_of(a).empty());
  EXPECT_FALSE(while_open.contains(as_client));
  EXPECT_EQ(disconnect(a).text, "null");

  BrokerLog closed(b.log);
  EXPECT_EQ(call(app, "test_connection", {{"config", config}}).text, "null");
  EXPECT_TRUE(closed.wait_for(as_client, 30s));
}

// A page that stopped reading: the events of a flood of large messages stop
// at the bytes the queue holds, and the rest are counted and told as dropped.
// Once the page has caught up, messages arrive again.
TEST_F(MqttConnectionTest, MessagesBeyondTheEventQueueAreDroppedAndCounted) {
  host.stalled_page = std::make_shared<EventQueue>(EventQueue::Limits{1000, 3 * 1024 * 1024});
  auto a = connect_broker();
  wait_streaming(a);
  const std::string topic = prefix + "/big";
  // About 1.4 MB of event each: two fit in the queue's 3 MiB.
  const std::string payload(1024 * 1024, 'x');
  constexpr std::uint64_t kSent = 6;
  for (std::uint64_t i = 0; i < kSent; ++i) publish_raw(b, topic, payload);
  auto told = [&] {
    std::uint64_t n = 0;
    for (auto& e : host.events())
      if (e.name == "mqtt-messages-dropped" && e.payload["connection_id"] == a)
        n = e.payload["dropped"].get<std::uint64_t>();
    return n;
  };
  auto until = Clock::now() + 30s;
  while (events_of(host, a, topic).size() + told() < kSent && Clock::now() < until)
    host.wait_for_events(host.events().size() + 1, 100ms);
  EXPECT_EQ(events_of(host, a, topic).size(), 2u);
  EXPECT_EQ(told(), kSent - 2);

  do {
    host.stalled_page->take_batch();
  } while (host.stalled_page->batch_done());
  publish_raw(b, topic, "small");
  ASSERT_TRUE(wait_for(host, a, [&](const auto&) { return events_of(host, a, topic).size() == 3; }));
  EXPECT_EQ(told(), kSent - 2);
  EXPECT_EQ(disconnect(a).text, "null");
}

// A broker that accepts and then stops reading: the connection's writes
// stall, its queue fills and a publish waits for room. That wait holds up no
// other connection, and mqtt_disconnect still ends the stuck one.
TEST_F(MqttConnectionTest, StalledBrokerHoldsUpOnlyItsOwnConnection) {
  auto healthy = connect_broker();
  wait_streaming(healthy);

  FakeBroker stall(FakeBroker::Mode::Stall);
  auto stuck = connect_accepted(stall);
  ASSERT_EQ(publish(stuck, "big", std::string(mqtt::kMaxMessageBytes, 'x')).text, "null");

  std::future<Answer> blocked;
  const int queued = publish_until_blocked(stuck, 400, blocked, [](int) {
    return Json{{"topic", "small"}, {"payload", "s"}, {"qos", 0}, {"retain", false}};
  });
  ASSERT_TRUE(blocked.valid()) << "the queue never filled";
  EXPECT_GE(queued, 250);
  EXPECT_LE(queued, 256);

  auto t0 = Clock::now();
  ASSERT_EQ(publish(healthy, prefix + "/meanwhile", "x").text, "null");
  EXPECT_LT(Clock::now() - t0, 2s);
  EXPECT_TRUE(event(healthy, prefix + "/meanwhile"));

  disconnect_releases(stuck, blocked);
  EXPECT_EQ(publish(stuck, "small", "s").text, "Connection not found");
}

// A broker that reads everything but acknowledges nothing: once max_inflight
// QoS 1 publishes await their acknowledgement, the rest stay in the bounded
// queue, and when that is full a publish waits for room like one to a broker
// that stopped reading.
TEST_F(MqttConnectionTest, UnacknowledgedPublishesFillTheQueueAndThenWait) {
  FakeBroker noack(FakeBroker::Mode::NoAck);
  auto stuck = connect_accepted(noack);

  std::future<Answer> blocked;
  // A QoS 0 publish among them waits its turn behind the held QoS 1 ones.
  const int queued = publish_until_blocked(stuck, 1000, blocked, [](int i) {
    return Json{{"topic", "noack"},
                {"payload", std::string(1000, 'p')},
                {"qos", i % 50 == 49 ? 0 : 1},
                {"retain", false}};
  });
  ASSERT_TRUE(blocked.valid()) << "the queue never filled";
  // 100 QoS 1 publishes in flight, 2 QoS 0 ones among the first 102 written,
  // and a full queue of 256.
  EXPECT_EQ(queued, 102 + 256);
  disconnect_releases(stuck, blocked);
}

// Far more acknowledged publishes than max_inflight and the queue together:
// every one is handed over as acknowledgements come back, and arrives.
TEST_F(MqttConnectionTest, ManyAcknowledgedPublishesAllArrive) {
  auto a = connect_broker();
  wait_streaming(a);
  ASSERT_EQ(unsubscribe(a, "#").text, "null");
  // A "$" topic, which "#" does not match: the tests running beside this one
  // are not sent a thousand messages, which would overflow the broker's
  // queues for them and drop their own messages.
  const std::string topic = "$" + prefix + "/many";
  ASSERT_EQ(subscribe(a, topic, 1).text, "null");
  constexpr int kCount = 1000;
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(publish(a, topic, std::to_string(i), 1).text, "null") << i;

  std::set<std::string> seen;
  auto all = wait_for(host, a, [&](const std::vector<Json>& events) {
    seen.clear();
    for (auto& e : events)
      if (e["topic"] == topic) seen.insert(base64_decode(e["payload_base64"]));
    return seen.size() == kCount;
  });
  EXPECT_TRUE(all) << seen.size() << " of " << kCount << " arrived";
}

}  // namespace
}  // namespace dovra
