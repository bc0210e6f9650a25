#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/page_state.hpp"
#include "lib/dispatcher.hpp"
#include "mqtt_test_support.hpp"
#include "sql_test_support.hpp"
#include "support/loopback.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using namespace testing::sql;
using testing::call;
using testing::call_async;
namespace mq = testing::mqtt_support;

bool eventually(const std::function<bool()>& f) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

// A TCP relay on 127.0.0.1 in front of the PostgreSQL test server. While it
// holds, a new connection is accepted and then left waiting, before the
// relay reaches the server: a connect in flight for as long as the test
// wants. The relay's own ports towards the server are the client ports the
// server's activity view shows.
class HoldingRelay {
 public:
  explicit HoldingRelay(std::uint16_t server_port) : server_port_(server_port) {
    listener_ = testing::listen_local(port_, 16);
    if (listener_ < 0) throw std::runtime_error("the relay cannot listen");
    accepting_ = std::thread([this] { accept_loop(); });
  }
  ~HoldingRelay() {
    stopping_ = true;
    hold(false);
    ::shutdown(listener_, SHUT_RDWR);
    accepting_.join();
    for (auto& t : relays_) t.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    holding_ = on;
    cv_.notify_all();
  }
  bool wait_held(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return held_ >= n; });
  }
  std::set<int> server_side_ports() {
    std::lock_guard lock(mutex_);
    return ports_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      relays_.emplace_back([this, client] { relay(client); });
    }
  }
  void relay(int client) {
    {
      std::unique_lock lock(mutex_);
      if (holding_) {
        ++held_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return !holding_; });
      }
    }
    int server = stopping_ ? -1 : testing::connect_local(server_port_);
    if (server >= 0) {
      sockaddr_in local{};
      socklen_t len = sizeof local;
      if (::getsockname(server, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
        std::lock_guard lock(mutex_);
        ports_.insert(ntohs(local.sin_port));
      }
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buf[16384];
      while (!stopping_) {
        if (::poll(fds, 2, 100) < 0) break;
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
          if (fds[i].revents == 0) continue;
          ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
          open = n > 0 && testing::send_all(fds[1 - i].fd, buf, static_cast<std::size_t>(n));
        }
        if (!open) break;
      }
      ::close(server);
    }
    ::close(client);
  }

  std::uint16_t server_port_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  std::vector<std::thread> relays_;  // only the accepting thread adds
  std::mutex mutex_;
  std::condition_variable cv_;
  bool holding_ = false;
  std::size_t held_ = 0;
  std::set<int> ports_;
};

// Backends of the server whose client port is one of `ports`.
int backends_from(App& app, const std::string& conn, const std::string& db,
                  const std::set<int>& ports) {
  if (ports.empty()) return 0;
  std::string list;
  for (int p : ports) list += (list.empty() ? "" : ",") + std::to_string(p);
  return must_query(app, conn, db,
                    "SELECT count(*)::int4 FROM pg_stat_activity WHERE client_port IN (" + list +
                        ")")["rows"][0][0]
      .get<int>();
}

// What a replaced page left open is closed: its running query is cancelled,
// its transaction rolled back (the row lock it held is released), and its
// pool and MQTT connection are gone, while a new page opens its own again.
TEST(PageState, ForgettingThePageClosesWhatItOpened) {
  TestApp t;
  ScratchDatabase db(ScratchDatabase::Kind::Postgres);
  auto old_conn = connect(t.app, pg_config(db.name()));
  must_query(t.app, old_conn, db.name(), "CREATE TABLE held (id int PRIMARY KEY, v int)");
  must_query(t.app, old_conn, db.name(), "INSERT INTO held VALUES (1, 0)");

  auto begun = call(t.app, "begin_transaction", {{"connectionId", old_conn}, {"database", db.name()}});
  ASSERT_TRUE(begun.ok) << begun.text;
  auto tx = begun.json().get<std::string>();
  auto updated = call(t.app, "execute_in_transaction",
                      {{"transactionId", tx}, {"query", "UPDATE held SET v = 1 WHERE id = 1"}});
  ASSERT_TRUE(updated.ok) << updated.text;

  const std::string marker = mq::unique_name("sleeper");
  auto sleeping = call_async(
      t.app, "execute_query",
      {{"connectionId", old_conn},
       {"database", db.name()},
       {"query", "SELECT pg_sleep(60) /* " + marker + " */"},
       {"queryId", marker}});
  ASSERT_TRUE(eventually([&] { return t.app.state.running_queries.size() == 1; }));

  auto b = mq::broker();
  const std::string topic = mq::unique_name("page") + "/t";
  auto mq_answer = call(t.app, "mqtt_connect", {{"config", mq::mqtt_config(b.host, b.port)}});
  ASSERT_TRUE(mq_answer.ok) << mq_answer.text;
  auto mqtt_id = mq_answer.json().get<std::string>();
  ASSERT_TRUE(call(t.app, "mqtt_subscribe", {{"connectionId", mqtt_id}, {"topic", topic}, {"qos", 0}}).ok);
  ASSERT_TRUE(call(t.app, "mqtt_publish",
                   {{"connectionId", mqtt_id}, {"topic", topic}, {"payload", ""}, {"qos", 0},
                    {"retain", false}}).ok);
  ASSERT_TRUE(mq::wait_for_topic(t.host, mqtt_id, topic));

  commands::forget_page_state(t.app);

  ASSERT_EQ(sleeping.wait_for(20s), std::future_status::ready);
  auto cancelled = sleeping.get();
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "Query cancelled");
  EXPECT_EQ(call(t.app, "execute_in_transaction", {{"transactionId", tx}, {"query", "SELECT 1"}}).text,
            "Transaction not found");
  EXPECT_EQ(query(t.app, old_conn, db.name(), "SELECT 1").text, "Connection not found");
  EXPECT_EQ(call(t.app, "mqtt_subscribe", {{"connectionId", mqtt_id}, {"topic", topic}, {"qos", 0}})
                .text,
            "Connection not found");
  EXPECT_EQ(t.app.state.connections.size(), 0u);
  EXPECT_EQ(t.app.state.mqtt.size(), 0u);
  EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);

  // The next page's connection updates the row the old transaction held
  // (a lock still held would keep this call waiting past its bound), and
  // sees the old change rolled back.
  auto new_conn = connect(t.app, pg_config(db.name()));
  auto after = query(t.app, new_conn, db.name(), "SELECT 1 FROM held WHERE id = 1 FOR UPDATE NOWAIT");
  EXPECT_TRUE(after.ok) << after.text;
  EXPECT_EQ(must_query(t.app, new_conn, db.name(), "SELECT v FROM held")["rows"],
            Json::parse("[[0]]"));
  // Nothing of the old page is left in the server's activity view.
  EXPECT_TRUE(eventually([&] {
    return must_query(t.app, new_conn, db.name(),
                      "SELECT count(*)::int4 FROM pg_stat_activity WHERE query LIKE '%" + marker +
                          "%' AND pid <> pg_backend_pid()")["rows"][0][0] == 0;
  }));
}

// A connect, a BEGIN and a query of the old page still on their way when the
// page goes: none of them adds anything afterwards. The connection each
// opened is closed at once (gone from the server), and the maps stay empty.
TEST(PageState, CallsOfAGonePageStillInFlightKeepNothing) {
  TestApp t;
  ScratchDatabase db(ScratchDatabase::Kind::Postgres);
  Json config = pg_config(db.name());
  HoldingRelay relay(static_cast<std::uint16_t>(config["port"].get<int>()));
  config["host"] = "127.0.0.1";
  config["port"] = relay.port();
  // Open before the page goes, through the relay, freely.
  auto old_conn = connect(t.app, config);

  relay.hold(true);
  auto connecting = testing::call_async(t.app, "connect", {{"config", config}});
  auto beginning = testing::call_async(t.app, "begin_transaction",
                                       {{"connectionId", old_conn}, {"database", db.name()}});
  ASSERT_TRUE(relay.wait_held(2)) << "both calls reached the relay";

  commands::forget_page_state(t.app);
  relay.hold(false);

  ASSERT_EQ(connecting.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(beginning.wait_for(60s), std::future_status::ready);
  auto connected = connecting.get();
  auto begun = beginning.get();
  EXPECT_FALSE(connected.ok) << connected.text;
  EXPECT_EQ(connected.text, commands::kPageGone);
  EXPECT_FALSE(begun.ok) << begun.text;
  EXPECT_EQ(begun.text, commands::kPageGone);
  EXPECT_EQ(t.app.state.connections.size(), 0u);
  EXPECT_EQ(t.app.state.tunnels.size(), 0u);
  EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);

  // The new page works as usual, and the server holds none of the
  // connections the relay carried for the old one.
  auto new_conn = connect(t.app, pg_config(db.name()));
  EXPECT_TRUE(eventually([&] {
    return backends_from(t.app, new_conn, db.name(), relay.server_side_ports()) == 0;
  }));
  EXPECT_GE(relay.server_side_ports().size(), 3u) << "the pool's, the connect's and the BEGIN's";
}

// A call stamped with an earlier page adds nothing, even when nothing was
// open to take: the demo, an MQTT connection.
TEST(PageState, ACallOfAnEarlierPageAddsNoEntry) {
  TestApp t;
  commands::forget_page_state(t.app);  // the page that made the calls below is gone
  auto b = mq::broker();
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"connect_demo", Json::object()},
      {"mqtt_connect", {{"config", mq::mqtt_config(b.host, b.port)}}},
  };
  for (const Case& c : cases) {
    auto responder = std::make_shared<testing::CapturingResponder>();
    auto answer = responder->future();
    ASSERT_TRUE(dispatch(t.app, CommandCall{c.command, c.args, responder, 0}));
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready) << c.command;
    auto a = answer.get();
    EXPECT_FALSE(a.ok) << c.command << ": " << a.text;
    EXPECT_EQ(a.text, commands::kPageGone) << c.command;
  }
  EXPECT_EQ(t.app.state.connections.size(), 0u);
  EXPECT_EQ(t.app.state.mqtt.size(), 0u);
  // The current page's calls are served.
  EXPECT_TRUE(call(t.app, "connect_demo").ok);
  EXPECT_EQ(t.app.state.connections.size(), 1u);
}

}  // namespace
}  // namespace dovra
