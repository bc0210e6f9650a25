/*
 * Supplies the MQTT tests with the settings and log of the project's Mosquitto, with helpers that
 * publish and wait, and with a scripted FakeBroker. The wait_for helpers poll against a
 * steady_clock deadline and look at the condition before the clock. FakeBroker runs one thread
 * that accepts clients and plays its mode; in NoAck and Chatter it stays with one client until
 * that client closes, so further clients wait meanwhile. A byte in stop_pipe_ ends the thread, and
 * the destructor joins it before closing descriptors, so clients_ needs no lock.
 */
#include "mqtt_test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <glib.h>
#include <gtest/gtest.h>
#include <mosquitto.h>

#include "support/unique_name.hpp"

namespace dovra::testing::mqtt_support {

Broker broker() {
  Broker b;
  b.host = require_env("DOVRA_TEST_MQTT_HOST");
  b.port = std::stoi(require_env("DOVRA_TEST_MQTT_PORT"));
  b.auth_port = std::stoi(require_env("DOVRA_TEST_MQTT_AUTH_PORT"));
  b.user = require_env("DOVRA_TEST_MQTT_USER");
  b.password = require_env("DOVRA_TEST_MQTT_PASSWORD");
  b.log = require_env("DOVRA_TEST_MQTT_LOG");
  return b;
}

Json mqtt_config(const std::string& host, int port, const std::string& client_id,
                 const std::string& username, const std::string& password) {
  return Json{{"id", "saved-record-id"},
              {"name", "test broker"},
              {"db_type", "mqtt"},
              {"host", host},
              {"port", port},
              {"username", username},
              {"password", password},
              {"database", client_id}};
}

std::string unique_name(const std::string& what) {
  return "dovra-test-" + what + "-" + unique_suffix();
}

std::vector<Json> events_of(FakeHost& host, const std::string& connection_id,
                            const std::string& topic_prefix) {
  std::vector<Json> out;
  for (auto& e : host.events()) {
    if (e.name != "mqtt-message") continue;
    if (e.payload["connection_id"] != connection_id) continue;
    if (!e.payload["topic"].get<std::string>().starts_with(topic_prefix)) continue;
    out.push_back(e.payload);
  }
  return out;
}

// Calls pred only when the host's total event count has changed. The count starts at 0, so pred is
// not called before the first event of any kind, and a condition on no events at all ends in a
// timeout.
bool wait_for(FakeHost& host, const std::string& connection_id,
              const std::function<bool(const std::vector<Json>&)>& pred,
              std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  std::size_t seen = 0;
  for (;;) {
    auto all = host.events().size();
    if (all != seen) {
      // The count is taken before the events are copied. If a fourth event arrives after a count
      // of 3, pred may already see it, and the next turn finds 4 and calls pred again, so none is
      // missed.
      seen = all;
      if (pred(events_of(host, connection_id))) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    host.wait_for_events(seen + 1, std::chrono::milliseconds(50));
  }
}

std::optional<Json> wait_for_topic(FakeHost& host, const std::string& connection_id,
                                   const std::string& topic, std::chrono::milliseconds timeout) {
  std::optional<Json> found;
  wait_for(
      host, connection_id,
      [&](const std::vector<Json>& evs) {
        for (auto& e : evs)
          if (e["topic"] == topic) {
            found = e;
            return true;
          }
        return false;
      },
      timeout);
  return found;
}

std::string base64_decode(const std::string& text) {
  gsize len = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &len);
  std::string out(reinterpret_cast<char*>(bytes), len);
  g_free(bytes);
  return out;
}

BrokerLog::BrokerLog(std::string path) : path_(std::move(path)) {
  std::error_code ec;
  offset_ = std::filesystem::file_size(path_, ec);
  EXPECT_FALSE(ec) << "cannot read the broker log " << path_ << ": " << ec.message();
}

// Reads from offset_ to the present end of the file. After a start at 1000, 200 new bytes move
// offset_ to 1200. text_ keeps growing, so a line the broker had half written at one read is
// completed by the next and can still be found.
void BrokerLog::read_new() {
  std::ifstream in(path_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  offset_ += chunk.size();
  text_ += chunk;
}

bool BrokerLog::contains(const std::string& needle) {
  read_new();
  return text_.find(needle) != std::string::npos;
}

// Matches anything since construction, including text found by earlier calls, so it cannot be used
// to wait for a second occurrence of the same line.
bool BrokerLog::wait_for(const std::string& needle, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (contains(needle)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void publish_until(const Broker& b, const std::string& topic, const std::string& payload,
                   const std::atomic<bool>& stop) {
  mosquitto_lib_init();
  // A null identifier makes libmosquitto generate one, which it allows only with a clean session.
  mosquitto* m = mosquitto_new(nullptr, true, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(mosquitto_connect(m, b.host.c_str(), b.port, 30), MOSQ_ERR_SUCCESS);
  while (!stop) {
    for (int i = 0; i < 16; ++i)
      mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false);
    mosquitto_loop(m, 1, 1);
  }
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
}

void publish_raw(const Broker& b, const std::string& topic, const std::string& bytes, bool retain) {
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new(nullptr, true, nullptr);
  ASSERT_NE(m, nullptr);
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  // The callback is a plain C function pointer and cannot capture, so it needs a static flag. It
  // runs inside mosquitto_loop on this same thread; the flag outlives the call and is cleared for
  // each publish.
  static thread_local bool acked;
  acked = false;
  mosquitto_publish_callback_set(m, [](mosquitto*, void*, int) { acked = true; });
  ASSERT_EQ(mosquitto_connect(m, b.host.c_str(), b.port, 30), MOSQ_ERR_SUCCESS);
  ASSERT_EQ(mosquitto_publish(m, nullptr, topic.c_str(), static_cast<int>(bytes.size()),
                              bytes.data(), 1, retain),
            MOSQ_ERR_SUCCESS);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!acked && std::chrono::steady_clock::now() < until) mosquitto_loop(m, 100, 1);
  // Not an ASSERT, so that the client is still disconnected and destroyed after a missing
  // acknowledgement.
  EXPECT_TRUE(acked) << "the broker did not acknowledge the publish to " << topic;
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
}

FakeBroker::FakeBroker(Mode mode, int code) : mode_(mode), code_(code) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mode_ == Mode::Stall) {
    // A small receive buffer makes the client's writes stall sooner.
    int size = 4096;
    setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(listen_fd_, 16), 0);
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  EXPECT_EQ(::pipe2(stop_pipe_, O_CLOEXEC), 0);
  thread_ = std::thread([this] { serve(); });
}

FakeBroker::~FakeBroker() {
  char c = 0;
  // The byte is never read, so the pipe stays readable and stops serve() as well as a running
  // discard_until_closed().
  [[maybe_unused]] auto n = ::write(stop_pipe_[1], &c, 1);
  thread_.join();
  for (int fd : clients_) ::close(fd);
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

void FakeBroker::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    if (mode_ == Mode::Close) {
      ::close(fd);
      // Already closed and not in clients_, so the destructor does not close it twice.
      continue;
    }
    clients_.push_back(fd);
    if (mode_ == Mode::Silent) continue;
    // Wait for the CONNECT (its first bytes are enough) before answering.
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 5000) <= 0) continue;
    char buf[1024];
    [[maybe_unused]] auto got = ::recv(fd, buf, sizeof buf, 0);
    // CONNACK header, two bytes to follow, no session present, then the return code: code 5 sends
    // 20 02 00 05.
    unsigned char connack[4] = {0x20, 0x02, 0x00, static_cast<unsigned char>(code_)};
    [[maybe_unused]] auto sent = ::send(fd, connack, sizeof connack, MSG_NOSIGNAL);
    if ((mode_ == Mode::NoAck || mode_ == Mode::Chatter) &&
        !discard_until_closed(fd, mode_ == Mode::Chatter))
      return;
  }
}

bool FakeBroker::discard_until_closed(int fd, bool chatter) {
  // PUBLISH, QoS 0, topic "chatter", payload "x".
  static const unsigned char kMessage[] = {0x30, 0x0a, 0x00, 0x07, 'c', 'h', 'a', 't',
                                           't',  'e',  'r',  'x'};
  char buf[16384];
  // The last two bytes seen, kept across reads so that a DISCONNECT split into e0 and 00 is still
  // recognised.
  unsigned char last[2] = {0, 0};
  bool reading = true;
  for (;;) {
    const bool sending = chatter && read_disconnect_;
    // Writability is asked for only while sending, since an idle socket is usually writable and
    // poll would return at once.
    short wanted = static_cast<short>((reading ? POLLIN : 0) | (sending ? POLLOUT : 0));
    pollfd fds[2] = {{fd, wanted, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return false;
    // After a hangup, pending input is read first; it may hold the final DISCONNECT.
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL) && !(fds[0].revents & POLLIN)) return true;
    if (fds[0].revents & POLLOUT) {
      if (::send(fd, kMessage, sizeof kMessage, MSG_NOSIGNAL) < 0 && errno != EINTR &&
          errno != EAGAIN)
        return true;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;
    if (n == 0) {
      // The client stopped sending; one that still reads hears more.
      if (!chatter) return true;
      // At end of stream the socket stays readable, so asking for POLLIN again would make the loop
      // spin.
      reading = false;
      continue;
    }
    for (ssize_t i = 0; i < n; ++i) {
      last[0] = last[1];
      last[1] = static_cast<unsigned char>(buf[i]);
    }
    // Set anew by each read: bytes after a DISCONNECT make it false again.
    read_disconnect_ = last[0] == 0xe0 && last[1] == 0x00;
  }
}

}  // namespace dovra::testing::mqtt_support
