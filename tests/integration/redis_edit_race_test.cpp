// A Redis value edit races another client's write, against the real server.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "db/redis/redis_edit.hpp"
#include "db/redis/redis_key_rows.hpp"
#include "nosql_test_support.hpp"
#include "support/loopback.hpp"

namespace dovra {
namespace {

using namespace testing::nosql;

// Passes one client's connection on to the real Redis, and runs `between`
// once, when the client's MULTI arrives and before it is passed on: what
// `between` writes lands after everything the client read and before its
// replace, as another client's write could at any time.
class MultiInterposer {
 public:
  MultiInterposer(std::uint16_t server_port, std::function<void()> between)
      : server_port_(server_port), between_(std::move(between)) {
    listener_ = testing::listen_local(port_, 1);
    if (listener_ < 0 || ::pipe(wake_) != 0) throw std::runtime_error("interposer set-up failed");
    thread_ = std::thread([this] { run(); });
  }
  ~MultiInterposer() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) ::close(fd);
  }
  std::uint16_t port() const { return port_; }
  bool interposed() const { return interposed_; }

 private:
  // False when woken to stop.
  bool wait_readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) == 0;
  }
  void run() {
    if (!wait_readable(listener_)) return;
    const int client = ::accept(listener_, nullptr, nullptr);
    const int server = testing::connect_local(server_port_);
    char buf[64 * 1024];
    for (bool open = client >= 0 && server >= 0; open;) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN) != 0) break;
      for (int side = 0; side < 2 && open; ++side) {
        if (fds[side].revents == 0) continue;
        const ssize_t n = ::read(fds[side].fd, buf, sizeof buf);
        if (n <= 0) {
          open = false;
          break;
        }
        if (side == 0 && !interposed_ &&
            std::string_view(buf, static_cast<std::size_t>(n)).find("MULTI") !=
                std::string_view::npos) {
          between_();
          interposed_ = true;
        }
        open = testing::send_all(fds[1 - side].fd, buf, static_cast<std::size_t>(n));
      }
    }
    for (int fd : {client, server})
      if (fd >= 0) ::close(fd);
  }

  std::uint16_t server_port_;
  std::function<void()> between_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> interposed_{false};
  std::thread thread_;
};

// A list or sorted set of exactly the entries a row shows is edited while
// another client adds one more: the replace would drop the entry the page
// never showed, so the edit fails and changes nothing.
TEST(RedisEditRace, AWriteBetweenTheCheckAndTheReplaceFailsTheEdit) {
  const std::string g = unique_name("race");
  RedisAdmin admin;
  for (const std::string type : {"list", "zset"}) {
    SCOPED_TRACE(type);
    const std::string key = g + ":" + type;
    admin.run({"DEL", key});
    Json shown = Json::array();
    std::vector<std::vector<std::string>> fill;
    for (std::size_t i = 0; i < db::kShownEntries; ++i) {
      const std::string n = std::to_string(i);
      fill.push_back(type == "list" ? std::vector<std::string>{"RPUSH", key, n}
                                    : std::vector<std::string>{"ZADD", key, n, "m" + n});
      const std::string edited = i == 0 ? "edited" : n;
      if (type == "list") shown.push_back(edited);
      else shown.push_back({{"member", i == 0 ? edited : "m" + n}, {"score", i}});
    }
    admin.run_all(fill);

    RedisAdmin other;
    auto config = redis_config();
    MultiInterposer interposer(static_cast<std::uint16_t>(config.port), [&] {
      other.run(type == "list" ? std::vector<std::string>{"RPUSH", key, "late"}
                               : std::vector<std::string>{"ZADD", key, "5000", "late"});
    });
    config.port = interposer.port();
    auto s = db::redis_update_field(config, "0", key, "value", to_compact(shown));
    ASSERT_TRUE(interposer.interposed());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(),
              "Another client changed this key while the edit was being saved, so nothing was "
              "changed. Load it again and repeat the edit.");
    const char* length = type == "list" ? "LLEN" : "ZCARD";
    EXPECT_EQ(admin.run({length, key}), db::kShownEntries + 1);
    const Json first = type == "list" ? admin.run({"LINDEX", key, "0"})
                                      : admin.run({"ZRANGE", key, "0", "0"})[0];
    EXPECT_EQ(first, type == "list" ? "0" : "m0");
    const Json last = type == "list" ? admin.run({"LINDEX", key, "-1"})
                                     : admin.run({"ZRANGE", key, "-1", "-1"})[0];
    EXPECT_EQ(last, "late");
    admin.run({"DEL", key});
  }
}

// A string key's edit whose key another client gives another type, or
// deletes, after it was read: the SET would overwrite the new value or bring
// the key back, so the edit fails and changes nothing.
TEST(RedisEditRace, AStringKeyChangedMeanwhileIsNotOverwritten) {
  const std::string key = unique_name("race_str");
  RedisAdmin admin;
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> meanwhile;
    std::vector<std::string> read;
    Json after;
  };
  const Case cases[] = {
      {"type changed", {{"DEL", key}, {"RPUSH", key, "pushed"}}, {"LRANGE", key, "0", "-1"},
       Json::parse(R"(["pushed"])")},
      {"deleted", {{"DEL", key}}, {"EXISTS", key}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    admin.run({"DEL", key});
    admin.run({"SET", key, "old"});
    RedisAdmin other;
    auto config = redis_config();
    MultiInterposer interposer(static_cast<std::uint16_t>(config.port),
                               [&] { other.run_all(c.meanwhile); });
    config.port = interposer.port();
    auto s = db::redis_update_field(config, "0", key, "value", R"("edited")");
    ASSERT_TRUE(interposer.interposed());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(),
              "Another client changed this key while the edit was being saved, so nothing was "
              "changed. Load it again and repeat the edit.");
    EXPECT_EQ(admin.run(c.read), c.after);
  }
  admin.run({"DEL", key});
}

}  // namespace
}  // namespace dovra
