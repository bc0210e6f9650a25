// SSH tunnel throughput: bulk transfers through one forwarded connection of
// a Dovra tunnel, against OpenSSH's own `ssh -L` forward of the same
// transfer in the same run, both through the project's sshd with the same
// key; the direct connection is shown for scale. Transfers:
//   PostgreSQL COPY (SELECT repeat(...) FROM generate_series(...)) TO STDOUT
//   raw TCP download and upload with a server inside this process
// The three paths take turns, round after round. Besides the rates it
// prints the CPU time the forwarding side spent per GB, which a busy machine
// disturbs less than the rates.
//
//   eval "$(scripts/test-services start)"
//   build/bench/ssh_tunnel_bench [megabytes [rounds]]   (100, 5)

#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "ssh_test_support.hpp"
#include "ssh_tunnel/ssh_tunnel.hpp"
#include "support/loopback.hpp"

extern char** environ;

using namespace dovra::bench;
using dovra::testing::connect_local;
using dovra::testing::free_port;
using dovra::testing::send_all;

namespace {

using namespace std::chrono_literals;

// Serves one request per connection: 'D' + 8 bytes n: sends n bytes and
// closes; 'U': reads to the end of the stream, answers "k" and closes.
class BulkServer {
 public:
  BulkServer() {
    fd_ = dovra::testing::listen_local(port_, 16);
    thread_ = std::thread([this] { run(); });
  }
  ~BulkServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run() {
    std::vector<char> data(1 << 16, 'd');
    while (!stop_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::thread([c, &data] {
        char cmd = 0;
        if (::recv(c, &cmd, 1, MSG_WAITALL) == 1 && cmd == 'D') {
          std::uint64_t n = 0;
          ::recv(c, &n, sizeof n, MSG_WAITALL);
          while (n > 0) {
            const std::size_t part = std::min<std::uint64_t>(n, data.size());
            if (!send_all(c, data.data(), part)) break;
            n -= part;
          }
        } else if (cmd == 'U') {
          std::vector<char> buf(1 << 16);
          while (::recv(c, buf.data(), buf.size(), 0) > 0) {
          }
          send_all(c, "k", 1);
        }
        ::close(c);
      }).detach();
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// CPU seconds (user and system) of a process or thread, from its stat file.
double cpu_seconds(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  rest >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::set<std::string> own_threads() {
  std::set<std::string> tids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    tids.insert(e.path().filename().string());
  }
  return tids;
}

// A connection to the bulk server with its one-byte command sent; -1 when
// nothing answers at `port`.
int request(std::uint16_t port, char cmd) {
  const int fd = connect_local(port);
  if (fd >= 0) send_all(fd, &cmd, 1);
  return fd;
}

// Seconds for one transfer, or a negative number on failure.
double raw_download(std::uint16_t port, std::uint64_t bytes) {
  const auto start = Clock::now();
  const int fd = request(port, 'D');
  if (fd < 0) return -1;
  send_all(fd, &bytes, sizeof bytes);
  std::vector<char> buf(1 << 16);
  std::uint64_t got = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (got != bytes) return -1;
  return ms_since(start) / 1000;
}

double raw_upload(std::uint16_t port, std::uint64_t bytes) {
  const auto start = Clock::now();
  const int fd = request(port, 'U');
  if (fd < 0) return -1;
  std::vector<char> data(1 << 16, 'u');
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t part = std::min<std::uint64_t>(left, data.size());
    if (!send_all(fd, data.data(), part)) break;
    left -= part;
  }
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  const bool ok = ::recv(fd, &ack, 1, MSG_WAITALL) == 1 && ack == 'k';
  ::close(fd);
  if (!ok) return -1;
  return ms_since(start) / 1000;
}

// COPY of about `bytes` bytes (rows of 1000 characters and a line break).
double pg_copy(std::uint16_t port, std::uint64_t bytes) {
  const std::string conninfo =
      "host=127.0.0.1 port=" + std::to_string(port) + " user=" + env("DOVRA_TEST_PG_USER") +
      " password=" + env("DOVRA_TEST_PG_PASSWORD") + " dbname=" + env("DOVRA_TEST_PG_DATABASE");
  const std::uint64_t rows = bytes / 1001;
  const auto start = Clock::now();
  PGconn* pg = PQconnectdb(conninfo.c_str());
  if (PQstatus(pg) != CONNECTION_OK) {
    std::fprintf(stderr, "PostgreSQL: %s", PQerrorMessage(pg));
    PQfinish(pg);
    return -1;
  }
  const std::string copy = "COPY (SELECT repeat('x', 1000) FROM generate_series(1, " +
                           std::to_string(rows) + ")) TO STDOUT";
  PGresult* r = PQexec(pg, copy.c_str());
  const bool copying = PQresultStatus(r) == PGRES_COPY_OUT;
  PQclear(r);
  std::uint64_t got = 0;
  if (copying) {
    char* line = nullptr;
    int n = 0;
    while ((n = PQgetCopyData(pg, &line, 0)) > 0) {
      got += static_cast<std::uint64_t>(n);
      PQfreemem(line);
    }
    while ((r = PQgetResult(pg)) != nullptr) PQclear(r);
  }
  PQfinish(pg);
  if (got != rows * 1001) return -1;
  return ms_since(start) / 1000;
}

// OpenSSH's client forwarding 127.0.0.1:local to 127.0.0.1:target through
// the project's sshd, with the same key and known_hosts as the tunnel.
class OpenSshForward {
 public:
  OpenSshForward(std::uint16_t target) : port_(free_port()) {
    const std::string forward =
        "127.0.0.1:" + std::to_string(port_) + ":127.0.0.1:" + std::to_string(target);
    std::vector<std::string> argv = {
        "/usr/bin/ssh",
        "-N",
        "-F",
        "/dev/null",
        "-o",
        "BatchMode=yes",
        "-o",
        "StrictHostKeyChecking=yes",
        "-o",
        "UserKnownHostsFile=" + env("DOVRA_TEST_SSH_HOME") + "/.ssh/known_hosts",
        "-o",
        "GlobalKnownHostsFile=/dev/null",
        "-o",
        "ExitOnForwardFailure=yes",
        "-i",
        env("DOVRA_TEST_SSH_KEY_ED25519"),
        "-p",
        env("DOVRA_TEST_SSH_PORT"),
        "-L",
        forward,
        env("DOVRA_TEST_SSH_USER") + "@" + env("DOVRA_TEST_SSH_HOST")};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
    // Up once the forward's listener accepts.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      const int fd = connect_local(port_);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    std::fprintf(stderr, "ssh -L did not come up\n");
  }
  ~OpenSshForward() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t port() const { return port_; }
  double cpu() const { return cpu_seconds("/proc/" + std::to_string(pid_) + "/stat"); }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// A Dovra tunnel and the thread that forwards for it (to read its CPU time).
struct DovraTunnel {
  std::unique_ptr<dovra::ssh_tunnel::SshTunnel> tunnel;
  std::vector<std::string> threads;
  std::uint16_t port() const { return tunnel->local_port(); }
  double cpu() const {
    double sum = 0;
    for (const auto& tid : threads) sum += cpu_seconds("/proc/self/task/" + tid + "/stat");
    return sum;
  }
};

DovraTunnel dovra_tunnel(std::uint16_t target) {
  const auto t = dovra::testing::ssh_support::key_tunnel(
      env("DOVRA_TEST_SSH_HOST"), static_cast<std::uint16_t>(std::stoi(env("DOVRA_TEST_SSH_PORT"))),
      env("DOVRA_TEST_SSH_USER"), env("DOVRA_TEST_SSH_KEY_ED25519"), std::nullopt);
  const auto before = own_threads();
  auto opened = dovra::ssh_tunnel::open_tunnel(t, "127.0.0.1", target);
  if (!opened) {
    std::fprintf(stderr, "Dovra tunnel: %s\n", opened.error().c_str());
    std::exit(1);
  }
  DovraTunnel d{std::move(*opened), {}};
  for (const auto& tid : own_threads()) {
    if (before.count(tid) == 0) d.threads.push_back(tid);
  }
  return d;
}

struct Figures {
  std::vector<double> rates;  // MB/s of each round
  double cpu = 0;             // CPU seconds of the forwarding side, all rounds
  double best() const { return rates.empty() ? 0 : *std::max_element(rates.begin(), rates.end()); }
  double median() const { return dovra::bench::median(rates); }
};

// Runs the transfer on the three paths in turn, `rounds` times, so that a
// busy machine slows all of them alike.
void compare(const std::string& name, std::uint64_t bytes, int rounds,
             const std::function<double(std::uint16_t)>& once, std::uint16_t direct,
             const OpenSshForward& ssh, const DovraTunnel& dovra) {
  Figures d, o, v;
  for (int i = 0; i < rounds; ++i) {
    const double sd = once(direct);
    const double o0 = ssh.cpu();
    const double so = once(ssh.port());
    o.cpu += ssh.cpu() - o0;
    const double v0 = dovra.cpu();
    const double sv = once(dovra.port());
    v.cpu += dovra.cpu() - v0;
    if (sd <= 0 || so <= 0 || sv <= 0) {
      std::printf("%-26s failed\n", name.c_str());
      return;
    }
    d.rates.push_back(static_cast<double>(bytes) / 1e6 / sd);
    o.rates.push_back(static_cast<double>(bytes) / 1e6 / so);
    v.rates.push_back(static_cast<double>(bytes) / 1e6 / sv);
  }
  const double gb = static_cast<double>(bytes) * rounds / 1e9;
  std::printf("%-26s %8.0f %8.0f %8.0f %6.2fx %6.2fx %8.2f %8.2f\n", name.c_str(), d.best(),
              o.best(), v.best(), v.best() / o.best(), v.median() / o.median(), o.cpu / gb,
              v.cpu / gb);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t megabytes = argc > 1 ? std::stoull(argv[1]) : 100;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::uint64_t bytes = megabytes * 1000 * 1000;
  // The tunnel trusts the project's sshd through this known_hosts; GLib reads
  // $HOME once, so before anything else.
  ::setenv("HOME", env("DOVRA_TEST_SSH_HOME").c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);

  BulkServer bulk;
  const auto pg_port = static_cast<std::uint16_t>(std::stoi(env("DOVRA_TEST_PG_PORT")));
  OpenSshForward ssh_pg(pg_port), ssh_bulk(bulk.port());
  const DovraTunnel dovra_pg = dovra_tunnel(pg_port);
  const DovraTunnel dovra_bulk = dovra_tunnel(bulk.port());

  std::printf(
      "one forwarded connection; MB/s (10^6 bytes) best of %d rounds; Dovra/ssh as\n"
      "best and median ratios; CPU seconds per GB of the forwarding side (the ssh\n"
      "process, the tunnel's thread)\n",
      rounds);
  std::printf("%-26s %8s %8s %8s %7s %7s %8s %8s\n", "transfer", "direct", "ssh -L", "Dovra",
              "best", "median", "ssh cpu", "Dovra cpu");
  compare(
      "PostgreSQL COPY " + std::to_string(megabytes) + " MB", bytes, rounds,
      [&](std::uint16_t port) { return pg_copy(port, bytes); }, pg_port, ssh_pg, dovra_pg);
  const std::uint64_t raw = 2 * bytes;
  compare(
      "raw download " + std::to_string(2 * megabytes) + " MB", raw, rounds,
      [&](std::uint16_t port) { return raw_download(port, raw); }, bulk.port(), ssh_bulk,
      dovra_bulk);
  compare(
      "raw upload " + std::to_string(2 * megabytes) + " MB", raw, rounds,
      [&](std::uint16_t port) { return raw_upload(port, raw); }, bulk.port(), ssh_bulk, dovra_bulk);
  return 0;
}
