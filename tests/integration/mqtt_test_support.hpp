#pragma once

// Helpers of the MQTT tests: the project's Mosquitto, its log, a plain
// publisher, and small fake brokers that stand in for misbehaving brokers
// only (refusing, silent, closing, no longer reading, or never acknowledging).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "support/fake_host.hpp"
#include "support/loopback.hpp"

namespace dovra::testing::mqtt_support {

struct Broker {
  std::string host;
  int port = 0;
  int auth_port = 0;
  std::string user;
  std::string password;
  std::string log;
};
// The project's Mosquitto; fails the test when its settings are missing.
Broker broker();

// A ConnectionConfig record of an MQTT broker; `client_id` goes in `database`.
Json mqtt_config(const std::string& host, int port, const std::string& client_id = "",
                 const std::string& username = "", const std::string& password = "");

// A name no other test (or earlier run) uses: for topic prefixes and client ids.
std::string unique_name(const std::string& what);

// Events of one connection, optionally only those whose topic starts with
// `topic_prefix`.
std::vector<Json> events_of(FakeHost& host, const std::string& connection_id,
                            const std::string& topic_prefix = "");
// Waits until `pred` holds for the events of `connection_id`.
bool wait_for(FakeHost& host, const std::string& connection_id,
              const std::function<bool(const std::vector<Json>&)>& pred,
              std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Waits for the first event of `connection_id` on exactly `topic`.
std::optional<Json> wait_for_topic(FakeHost& host, const std::string& connection_id,
                                   const std::string& topic,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

std::string base64_decode(const std::string& text);

// The part of the broker's log written after it was made (the whole log can
// be large: the broker logs every message).
class BrokerLog {
 public:
  explicit BrokerLog(std::string path);
  // Waits until the new part holds `needle`.
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout);
  bool contains(const std::string& needle);

 private:
  void read_new();
  std::string path_;
  std::uintmax_t offset_ = 0;
  std::string text_;
};

// Publishes raw bytes through a plain libmosquitto client at QoS 1 and
// returns once the broker has acknowledged them.
void publish_raw(const Broker& b, const std::string& topic, const std::string& bytes,
                 bool retain = false);

// Publishes `payload` to `topic` at QoS 0 through a plain libmosquitto client,
// as fast as the broker takes it, until `stop` is set.
void publish_until(const Broker& b, const std::string& topic, const std::string& payload,
                   const std::atomic<bool>& stop);

// A TCP listener on 127.0.0.1 on a port of the system's choosing.
class FakeBroker {
 public:
  enum class Mode {
    Connack,  // reads CONNECT, answers a CONNACK with `code`, then idles
    Silent,   // accepts and never answers
    Close,    // accepts and closes at once
    Stall,    // answers CONNACK 0, then never reads again
    NoAck,    // answers CONNACK 0, then reads everything and answers nothing
    Chatter,  // as NoAck; after a DISCONNECT sends messages without end, never closing
  };
  explicit FakeBroker(Mode mode, int code = 0);
  ~FakeBroker();
  FakeBroker(const FakeBroker&) = delete;
  FakeBroker& operator=(const FakeBroker&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  // NoAck, Chatter: whether the last bytes read from a client were a
  // DISCONNECT.
  bool read_disconnect() const { return read_disconnect_.load(); }

 private:
  void serve();
  // Reads and drops what `fd` sends (and with `chatter` sends it messages)
  // until it closes (true) or the broker is stopped (false).
  bool discard_until_closed(int fd, bool chatter);

  Mode mode_;
  int code_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> read_disconnect_{false};
  std::vector<int> clients_;
  std::thread thread_;
};

// A port where nothing listens (support/loopback.hpp), found by these tests'
// own `using namespace` as well.
using testing::free_port;

}  // namespace dovra::testing::mqtt_support
