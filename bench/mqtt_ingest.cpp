// MQTT message ingest: mosquitto_pub floods one topic with N messages of 200
// bytes as fast as it can; Dovra (an mqtt_connect through the dispatcher)
// counts them where they leave the core, at Host::emit. The reference is
// mosquitto_sub on the same broker. Phases on the same data:
//   together: both subscribed; latency of each Dovra event behind
//             mosquitto_sub's receipt of the same message (the broker hands a
//             message to both at once, so this is what Dovra adds)
//   alone:    Dovra, then mosquitto_sub, each the only subscriber
//   ceiling:  no broker at all: a socket that writes N ready-made PUBLISH
//             packets at once, the most Dovra's client can take in
// Each message carries its sequence number, so loss is counted exactly.
//
// The broker is a private Mosquitto started here with its default logging:
// the test broker logs every message, which makes the broker the bottleneck
// (and its log huge).
//
//   build/bench/mqtt_ingest_bench [messages [publishers]]   (100000, 1)
// With several publishers the messages are split between that many
// mosquitto_pub processes, for when one cannot keep the broker busy.

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <glib.h>

#include "bench_support.hpp"
#include "commands/command_table.hpp"
#include "lib/app.hpp"
#include "lib/host.hpp"
#include "base/uuid.hpp"
#include "mqtt_test_support.hpp"
#include "support/loopback.hpp"

namespace {

using namespace std::chrono_literals;
using dovra::Json;
using dovra::bench::call;
using dovra::testing::mqtt_support::base64_decode;
using dovra::testing::mqtt_support::mqtt_config;

constexpr std::size_t kMessageBytes = 200;

std::int64_t realtime_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct Sample {
  std::int64_t received_ns = 0;
  std::string payload;  // base64 for Dovra, raw for mosquitto_sub
};

// Counts the events of the data topic; keeps what is needed to check them
// afterwards and does nothing else on the loop's thread.
class CountingHost : public dovra::Host {
 public:
  CountingHost(std::string data_topic, std::string ready_topic, std::size_t n)
      : data_topic_(std::move(data_topic)), ready_topic_(std::move(ready_topic)), samples_(n) {}

  void emit(const std::string&, const Json& payload) override {
    std::int64_t now = realtime_ns();
    const auto& topic = payload["topic"].get_ref<const std::string&>();
    if (topic == data_topic_) {
      std::size_t i = count_.load(std::memory_order_relaxed);
      if (i < samples_.size()) {
        samples_[i].received_ns = now;
        samples_[i].payload = payload["payload_base64"].get<std::string>();
      }
      count_.store(i + 1, std::memory_order_release);
    } else if (topic == ready_topic_) {
      ready_.store(true);
    }
  }
  dovra::Result<std::filesystem::path> app_data_dir() override { return dovra::err("none"); }

  std::size_t count() const { return count_.load(std::memory_order_acquire); }
  bool ready() const { return ready_.load(); }
  const std::vector<Sample>& samples() const { return samples_; }

 private:
  std::string data_topic_, ready_topic_;
  std::vector<Sample> samples_;
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> ready_{false};
};

GPid spawn(std::vector<std::string> args, int* in_fd, int* out_fd) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async_with_pipes(
          nullptr, argv.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
          nullptr, &pid, in_fd, out_fd, nullptr, &error)) {
    std::fprintf(stderr, "cannot start %s: %s\n", args[0].c_str(), error->message);
    std::exit(2);
  }
  return pid;
}

// The reference subscriber, printing receipt time, topic and payload.
class Reference {
 public:
  Reference(const std::string& host, const std::string& port, const std::string& prefix,
            std::string data_topic, std::string ready_topic, std::size_t n)
      : data_topic_(std::move(data_topic)), ready_topic_(std::move(ready_topic)), samples_(n) {
    int out = -1;
    pid_ = spawn({"mosquitto_sub", "-h", host, "-p", port, "-t", prefix + "/#", "-F", "%U %t %p"},
                 nullptr, &out);
    reader_ = std::thread([this, out] { read(out); });
  }
  ~Reference() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    reader_.join();
  }
  std::size_t count() const { return count_.load(std::memory_order_acquire); }
  bool ready() const { return ready_.load(); }
  const std::vector<Sample>& samples() const { return samples_; }

 private:
  void read(int fd) {
    FILE* in = fdopen(fd, "r");
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = getline(&line, &cap, in)) > 0) {
      std::string_view s(line, line[len - 1] == '\n' ? len - 1 : len);
      auto sp1 = s.find(' ');
      auto sp2 = s.find(' ', sp1 + 1);
      if (sp1 == s.npos || sp2 == s.npos) continue;
      auto topic = s.substr(sp1 + 1, sp2 - sp1 - 1);
      if (topic == ready_topic_) {
        ready_ = true;
      } else if (topic == data_topic_) {
        std::size_t i = count_.load(std::memory_order_relaxed);
        if (i < samples_.size()) {
          // "seconds.nanoseconds"
          auto dot = s.find('.');
          std::int64_t ns = std::stoll(std::string(s.substr(0, dot))) * 1000000000LL +
                            std::stoll(std::string(s.substr(dot + 1, sp1 - dot - 1)));
          samples_[i] = {ns, std::string(s.substr(sp2 + 1))};
        }
        count_.store(i + 1, std::memory_order_release);
      }
    }
    free(line);
    fclose(in);
  }

  std::string data_topic_, ready_topic_;
  std::vector<Sample> samples_;
  std::atomic<std::size_t> count_{0};
  std::atomic<bool> ready_{false};
  GPid pid_ = 0;
  std::thread reader_;
};

std::string message(std::size_t seq) {
  std::string s = std::to_string(seq) + " ";
  s.resize(kMessageBytes, 'x');
  return s;
}

std::uint64_t parse_seq(const std::string& raw) {
  return std::strtoull(raw.c_str(), nullptr, 10);
}

struct Figures {
  std::size_t received = 0;
  std::size_t lost = 0;
  double rate = 0;  // messages per second, first to last message received
};

// `payload_of` turns a sample's payload into the raw message.
template <class Decode>
Figures figures(const std::vector<Sample>& samples, std::size_t received, std::size_t n,
                Decode payload_of) {
  Figures f;
  f.received = received;
  std::vector<char> seen(n, 0);
  std::size_t distinct = 0;
  std::int64_t first = INT64_MAX, last = 0;
  for (std::size_t i = 0; i < std::min(received, samples.size()); ++i) {
    auto seq = parse_seq(payload_of(samples[i].payload));
    if (seq < n && !seen[seq]) {
      seen[seq] = 1;
      ++distinct;
    }
    first = std::min(first, samples[i].received_ns);
    last = std::max(last, samples[i].received_ns);
  }
  f.lost = n - distinct;
  if (last > first) f.rate = (f.received - 1) / ((last - first) / 1e9);
  return f;
}

// Floods the data topic from `publishers` mosquitto_pub processes and returns
// once they have all sent everything.
double flood(const std::string& host, const std::string& port, const std::string& topic,
             std::size_t n, int publishers) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::pair<GPid, int>> pubs;
  for (int p = 0; p < publishers; ++p) {
    int in = -1;
    GPid pid = spawn({"mosquitto_pub", "-h", host, "-p", port, "-t", topic, "-q", "0", "-l"}, &in,
                     nullptr);
    pubs.push_back({pid, in});
  }
  std::vector<std::thread> writers;
  for (int p = 0; p < publishers; ++p) {
    writers.emplace_back([&, p] {
      std::string all;
      for (std::size_t i = p; i < n; i += publishers) all += message(i) + "\n";
      const char* c = all.data();
      std::size_t left = all.size();
      while (left > 0) {
        ssize_t w = ::write(pubs[p].second, c, left);
        if (w <= 0) break;
        c += w;
        left -= static_cast<std::size_t>(w);
      }
      ::close(pubs[p].second);
    });
  }
  for (auto& w : writers) w.join();
  for (auto& [pid, fd] : pubs) {
    int status;
    waitpid(pid, &status, 0);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Waits until every counter reached n, or 5 s passed without progress.
void wait_all(const std::vector<std::function<std::size_t()>>& counts, std::size_t n) {
  std::vector<std::size_t> last(counts.size(), 0);
  auto progress = std::chrono::steady_clock::now();
  for (;;) {
    bool done = true, moved = false;
    for (std::size_t i = 0; i < counts.size(); ++i) {
      auto c = counts[i]();
      done = done && c >= n;
      moved = moved || c != last[i];
      last[i] = c;
    }
    if (done) return;
    if (moved) progress = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - progress > 5s) return;
    std::this_thread::sleep_for(20ms);
  }
}

// Whether the broker accepts connections at `port` yet.
bool listening(std::uint16_t port) {
  const int fd = dovra::testing::connect_local(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A Mosquitto of our own on a free loopback port, stopped by its pid.
class PrivateBroker {
 public:
  PrivateBroker() {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("dovra-bench-XXXXXX", &error);
    if (dir == nullptr) {
      std::fprintf(stderr, "cannot make a temporary directory: %s\n", error->message);
      std::exit(2);
    }
    dir_ = dir;
    g_free(dir);
    port_ = dovra::testing::free_port();
    std::string conf = dir_ + "/mosquitto.conf";
    std::string text = "listener " + std::to_string(port_) +
                       " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n";
    g_file_set_contents(conf.c_str(), text.c_str(), -1, nullptr);
    int out = -1;
    pid_ = spawn({"mosquitto", "-c", conf}, nullptr, &out);
    ::close(out);
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!listening(port_)) {
      if (std::chrono::steady_clock::now() > until) {
        std::fprintf(stderr, "mosquitto did not start on port %d\n", port_);
        std::exit(2);
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~PrivateBroker() {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }

 private:
  std::string dir_;
  int port_ = 0;
  GPid pid_ = 0;
};

// Dovra's ceiling: a listener that answers CONNECT with CONNACK and then
// writes N PUBLISH packets, built beforehand, as fast as the socket takes
// them. Returns events per second at Host::emit.
double ceiling(std::size_t n) {
  std::uint16_t port = 0;
  const int ls = dovra::testing::listen_local(port, 1);
  std::string topic = "dovra-bench/ceiling";
  std::string packets;
  for (std::size_t i = 0; i < n; ++i) {
    std::string body = message(i);
    std::size_t rl = 2 + topic.size() + body.size();
    packets += static_cast<char>(0x30);
    packets += static_cast<char>((rl & 0x7f) | 0x80);
    packets += static_cast<char>(rl >> 7);
    packets += static_cast<char>(topic.size() >> 8);
    packets += static_cast<char>(topic.size() & 0xff);
    packets += topic + body;
  }
  std::atomic<bool> stop{false};
  std::thread server([&] {
    int c = ::accept(ls, nullptr, nullptr);
    char buf[512];
    [[maybe_unused]] auto r = ::recv(c, buf, sizeof buf, 0);
    const unsigned char connack[4] = {0x20, 0x02, 0x00, 0x00};
    [[maybe_unused]] auto w = ::send(c, connack, sizeof connack, MSG_NOSIGNAL);
    std::this_thread::sleep_for(200ms);  // the SUBSCRIBE goes out, unanswered
    std::size_t off = 0;
    while (off < packets.size()) {
      auto sent = ::send(c, packets.data() + off, packets.size() - off, MSG_NOSIGNAL);
      if (sent <= 0) break;
      off += static_cast<std::size_t>(sent);
    }
    while (!stop) std::this_thread::sleep_for(10ms);
    ::close(c);
  });
  CountingHost counting(topic, "-", n);
  double rate = 0;
  {
    dovra::App app(counting, dovra::command_table());
    if (call(app, "mqtt_connect", {{"config", mqtt_config("127.0.0.1", port)}}).ok) {
      wait_all({[&] { return counting.count(); }}, n);
      auto f = figures(counting.samples(), counting.count(), n, base64_decode);
      rate = f.lost == 0 ? f.rate : 0;
    }
    stop = true;
    server.join();
  }
  ::close(ls);
  return rate;
}

struct Dovra {
  CountingHost host;
  dovra::App app{host, dovra::command_table()};
  std::string id;

  Dovra(const Json& config, std::string data_topic, std::string ready_topic, std::size_t n)
      : host(std::move(data_topic), std::move(ready_topic), n) {
    auto connected = call(app, "mqtt_connect", {{"config", config}});
    if (!connected.ok) {
      std::fprintf(stderr, "mqtt_connect: %s\n", connected.text.c_str());
      std::exit(1);
    }
    id = connected.json().get<std::string>();
  }
  ~Dovra() { call(app, "mqtt_disconnect", {{"connectionId", id}}); }
  void publish(const std::string& topic) {
    call(app, "mqtt_publish",
         {{"connectionId", id}, {"topic", topic}, {"payload", "r"}, {"qos", 0}, {"retain", false}});
  }
};

void print_row(const char* name, const Figures& f) {
  std::printf("  %-34s %9zu %7zu %12.0f\n", name, f.received, f.lost, f.rate);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  int publishers = argc > 2 ? std::atoi(argv[2]) : 1;
  PrivateBroker broker;
  std::string host = "127.0.0.1";
  std::string port = std::to_string(broker.port());
  const Json config = mqtt_config(host, broker.port());
  auto dovra_payload = [](const std::string& p) { return base64_decode(p); };
  auto raw_payload = [](const std::string& p) { return p; };

  std::printf("MQTT ingest: %zu messages of %zu bytes from %d mosquitto_pub -l process%s\n", n,
              kMessageBytes, publishers, publishers == 1 ? "" : "es");
  std::printf("  %-34s %9s %7s %12s\n", "", "received", "lost", "msg/s");

  // Phase 1: both subscribed to the same flood.
  std::vector<double> behind_ms;
  {
    std::string prefix = "dovra-bench/" + dovra::new_uuid_v4().substr(0, 8);
    Dovra d(config, prefix + "/data", prefix + "/ready", n);
    Reference ref(host, port, prefix, prefix + "/data", prefix + "/ready", n);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!(d.host.ready() && ref.ready()) && std::chrono::steady_clock::now() < until) {
      d.publish(prefix + "/ready");
      std::this_thread::sleep_for(100ms);
    }
    flood(host, port, prefix + "/data", n, publishers);
    wait_all({[&] { return d.host.count(); }, [&] { return ref.count(); }}, n);
    print_row("together: Dovra", figures(d.host.samples(), d.host.count(), n, dovra_payload));
    print_row("together: mosquitto_sub", figures(ref.samples(), ref.count(), n, raw_payload));
    std::vector<std::int64_t> ref_at(n, 0);
    for (std::size_t i = 0; i < std::min(ref.count(), n); ++i) {
      auto seq = parse_seq(ref.samples()[i].payload);
      if (seq < n) ref_at[seq] = ref.samples()[i].received_ns;
    }
    for (std::size_t i = 0; i < std::min(d.host.count(), n); ++i) {
      auto seq = parse_seq(base64_decode(d.host.samples()[i].payload));
      if (seq < n && ref_at[seq] != 0)
        behind_ms.push_back((d.host.samples()[i].received_ns - ref_at[seq]) / 1e6);
    }
  }

  // Phase 2 and 3: each alone.
  Figures alone_dovra, alone_ref;
  {
    std::string prefix = "dovra-bench/" + dovra::new_uuid_v4().substr(0, 8);
    Dovra d(config, prefix + "/data", prefix + "/ready", n);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!d.host.ready() && std::chrono::steady_clock::now() < until) {
      d.publish(prefix + "/ready");
      std::this_thread::sleep_for(100ms);
    }
    flood(host, port, prefix + "/data", n, publishers);
    wait_all({[&] { return d.host.count(); }}, n);
    alone_dovra = figures(d.host.samples(), d.host.count(), n, dovra_payload);
    print_row("alone: Dovra (events at Host::emit)", alone_dovra);
  }
  {
    std::string prefix = "dovra-bench/" + dovra::new_uuid_v4().substr(0, 8);
    // Dovra only publishes the ready marker here; it is not counted.
    Dovra marker(config, prefix + "/unused", prefix + "/unused-ready", 1);
    Reference ref(host, port, prefix, prefix + "/data", prefix + "/ready", n);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!ref.ready() && std::chrono::steady_clock::now() < until) {
      marker.publish(prefix + "/ready");
      std::this_thread::sleep_for(100ms);
    }
    flood(host, port, prefix + "/data", n, publishers);
    wait_all({[&] { return ref.count(); }}, n);
    alone_ref = figures(ref.samples(), ref.count(), n, raw_payload);
    print_row("alone: mosquitto_sub (reference)", alone_ref);
  }
  if (alone_ref.rate > 0)
    std::printf("  rate ratio Dovra / mosquitto_sub (alone): %.2f\n",
                alone_dovra.rate / alone_ref.rate);

  if (!behind_ms.empty()) {
    std::sort(behind_ms.begin(), behind_ms.end());
    auto at = [&](double q) {
      return behind_ms[static_cast<std::size_t>(q * (behind_ms.size() - 1))];
    };
    std::printf(
        "  broker-to-event latency, Dovra's event behind mosquitto_sub's receipt of the same\n"
        "  message (together): p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms\n",
        at(0.5), at(0.9), at(0.99), behind_ms.back());
  }
  double top = ceiling(n);
  std::printf("  ceiling: Dovra fed by a socket of ready-made PUBLISH packets: %.0f msg/s\n", top);
  std::printf(
      "  goal >= 50000 msg/s, none lost: end to end through Mosquitto %s; "
      "Dovra's ceiling %s\n",
      alone_dovra.rate >= 50000 && alone_dovra.lost == 0 ? "met" : "NOT met",
      top >= 50000 ? "met" : "NOT met");
  return alone_dovra.lost == 0 ? 0 : 1;
}
