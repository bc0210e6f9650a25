#include "mqtt/event_loop.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <unordered_set>

#include <glib.h>
#include <mosquitto.h>

#include "base/keepalive.hpp"
#include "base/unique_fd.hpp"

namespace dovra::mqtt {

struct EventLoopTask::Shared {
  EventLoopHandlers handlers;
  // Held while a handler runs. The destructor closes it, so once it returns no
  // handler can still be running or start again.
  std::mutex gate;
  bool gate_closed = false;

  std::mutex end_mutex;
  std::condition_variable end_cv;
  bool ended = false;
};

namespace {

using Clock = std::chrono::steady_clock;

// How long a dropped connection's destructor waits for its thread before
// leaving it to finish alone.
constexpr auto kJoinWait = std::chrono::milliseconds(200);
// The loop checks the keep-alive at least this often.
constexpr auto kMiscInterval = std::chrono::milliseconds(1000);
// Packets read per poll wake-up before the queue and the orders get a look.
constexpr int kReadsPerWake = 256;

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// The client's text for a failed call; `saved_errno` is errno as it was right
// after the call.
std::string failure_text(int rc, int saved_errno) {
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      return saved_errno != 0 ? g_strerror(saved_errno) : "Unknown system error";
    case MOSQ_ERR_EAI:
      // libmosquitto leaves getaddrinfo's code in errno.
      return gai_strerror(saved_errno);
    case MOSQ_ERR_KEEPALIVE:
      return "The broker did not answer within the keep-alive time";
    default: {
      std::string text = mosquitto_strerror(rc);
      if (text == "Unknown error.") return "MQTT client error " + std::to_string(rc);
      return text;
    }
  }
}

// libmosquitto takes the client identifier and the credentials as C
// strings, so a NUL would silently cut them short. It refuses an identifier
// or user name that is not UTF-8 or holds a control character, but only
// inside the loop and, for the identifier, with no text of its own; checked
// here, both probe and connect answer the reason before any loop starts.
Status check_client_settings(const MqttOptions& options) {
  const std::string& id = options.client_id;
  if (id.find('\0') != std::string::npos ||
      mosquitto_validate_utf8(id.data(), static_cast<int>(id.size())) != MOSQ_ERR_SUCCESS)
    return err("Invalid client identifier: it is not valid UTF-8 or contains a control character");
  if (options.credentials) {
    const auto& c = *options.credentials;
    if (c.username.find('\0') != std::string::npos || c.password.find('\0') != std::string::npos)
      return err("Invalid user name or password: it contains a NUL character");
    const int rc = mosquitto_validate_utf8(c.username.data(), static_cast<int>(c.username.size()));
    if (rc != MOSQ_ERR_SUCCESS) return err(failure_text(rc, 0));
  }
  return ok_status();
}

int poll_timeout_ms(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, kMiscInterval.count()));
}

class Loop {
 public:
  Loop(MqttOptions options, std::shared_ptr<RequestQueue> queue,
       std::shared_ptr<EventLoopTask::Shared> shared)
      : options_(std::move(options)), queue_(std::move(queue)), shared_(std::move(shared)) {}

  void run() {
    // A write to a socket the broker has closed must fail with EPIPE, not
    // kill the process, whatever the process-wide setting is.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    drive();
    if (mosq_ != nullptr) mosquitto_destroy(mosq_);  // closes the socket, sends nothing
    mosq_ = nullptr;
    queue_->close();
    // A loop told to end ended as asked, whatever the broker did meanwhile
    // (closing the socket on the goodbye, or before it was written): that is
    // no failure to tell.
    auto orders = queue_->orders();
    if (orders.abort || orders.disconnect_by) failure_.reset();
    if (failure_)
      guarded([&] {
        if (shared_->handlers.on_failure) shared_->handlers.on_failure(*failure_);
      });
    {
      std::lock_guard lock(shared_->end_mutex);
      shared_->ended = true;
    }
    shared_->end_cv.notify_all();
  }

 private:
  enum class Phase { Connecting, Streaming, Disconnecting };

  template <class F>
  void guarded(F&& f) {
    std::lock_guard lock(shared_->gate);
    if (!shared_->gate_closed) f();
  }

  void fail(std::string text) {
    if (!failure_) failure_ = std::move(text);
  }

  static void on_connect(mosquitto*, void* obj, int rc) {
    auto* self = static_cast<Loop*>(obj);
    self->connack_ = rc;
    self->guarded([&] {
      if (self->shared_->handlers.on_connack) self->shared_->handlers.on_connack(rc);
    });
  }

  static void on_message(mosquitto*, void* obj, const mosquitto_message* m) {
    auto* self = static_cast<Loop*>(obj);
    if (m->payloadlen < 0 || static_cast<std::size_t>(m->payloadlen) > kMaxMessageBytes) return;
    IncomingMessage in;
    in.topic = m->topic != nullptr ? std::string_view(m->topic) : std::string_view();
    in.payload = {static_cast<const std::uint8_t*>(m->payload),
                  static_cast<std::size_t>(m->payloadlen)};
    in.qos = m->qos;
    in.retain = m->retain;
    self->guarded([&] {
      if (self->shared_->handlers.on_message) self->shared_->handlers.on_message(in);
    });
  }

  // A QoS 0 publish reports here once written, a QoS 1 or 2 publish once the
  // broker has acknowledged it. Message ids wrap at 65535, so a QoS 0 publish
  // may carry the id of an older publish still waiting: the written one is
  // told apart by `qos0_unwritten_`. Either way one report per publish.
  static void on_publish(mosquitto*, void* obj, int mid) {
    auto* self = static_cast<Loop*>(obj);
    if (self->qos0_unwritten_ && mid == self->qos0_mid_) {
      self->qos0_unwritten_ = false;
      return;
    }
    self->unacknowledged_.erase(mid);
  }

  bool setup() {
    errno = 0;
    mosq_ = mosquitto_new(options_.client_id.c_str(), options_.clean_session, this);
    if (mosq_ == nullptr) {
      int e = errno;
      fail(e == EINVAL ? "Invalid client identifier" : g_strerror(e));
      return false;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(mosq_, static_cast<unsigned>(options_.max_inflight));
    if (options_.credentials) {
      int rc = mosquitto_username_pw_set(mosq_, options_.credentials->username.c_str(),
                                         options_.credentials->password.c_str());
      if (rc != MOSQ_ERR_SUCCESS) {
        fail(failure_text(rc, errno));
        return false;
      }
    }
    mosquitto_connect_callback_set(mosq_, &Loop::on_connect);
    mosquitto_message_callback_set(mosq_, &Loop::on_message);
    mosquitto_publish_callback_set(mosq_, &Loop::on_publish);
    return true;
  }

  void drive() {
    if (!setup()) return;
    // Port 0 would make libmosquitto open a Unix socket named by the host.
    if (options_.port == 0) {
      fail("Invalid broker port 0");
      return;
    }
    const auto connect_deadline = Clock::now() + options_.connect_timeout;
    errno = 0;
    // Resolves the host name (blocking) and starts a non-blocking TCP connect;
    // the CONNECT goes out as soon as the socket is writable.
    int rc = mosquitto_connect_async(mosq_, options_.host.c_str(), options_.port,
                                     static_cast<int>(options_.keep_alive.count()));
    if (rc != MOSQ_ERR_SUCCESS) {
      fail(failure_text(rc, errno));
      return;
    }
    // The MQTT keep-alive notices a silent broker too; the probes also cover
    // a publish whose data the vanished peer never acknowledges.
    enable_keepalive(mosquitto_socket(mosq_));

    Phase phase = Phase::Connecting;
    // The socket as it stands after the goodbye (see end_in_order).
    UniqueFd goodbye;
    for (;;) {
      guarded([&] {
        if (shared_->handlers.on_turn) shared_->handlers.on_turn();
      });
      auto orders = queue_->orders();
      if (orders.abort) return;
      auto now = Clock::now();
      if (orders.disconnect_by && now >= *orders.disconnect_by) return;  // no DISCONNECT, stalled

      if (phase == Phase::Connecting) {
        if (connack_ == 0) {
          phase = Phase::Streaming;
        } else if (now >= connect_deadline) {
          auto secs = std::chrono::duration_cast<std::chrono::seconds>(options_.connect_timeout);
          fail("No answer from the broker within " + std::to_string(secs.count()) + " seconds");
          return;
        }
      }
      if (phase == Phase::Streaming) {
        if (!hand_requests()) return;
        if (orders.disconnect_by && queue_->empty()) {
          // Queued after everything handed over before it; libmosquitto
          // closes the socket once the packet is written. A second
          // descriptor keeps the socket itself open past that close.
          goodbye.reset(::fcntl(mosquitto_socket(mosq_), F_DUPFD_CLOEXEC, 0));
          mosquitto_disconnect(mosq_);
          phase = Phase::Disconnecting;
        }
      }

      int sock = mosquitto_socket(mosq_);
      if (sock < 0) {
        if (phase != Phase::Disconnecting) fail(mosquitto_strerror(MOSQ_ERR_CONN_LOST));
        else end_in_order(goodbye, *orders.disconnect_by);
        return;
      }

      Clock::time_point until = now + kMiscInterval;
      if (phase == Phase::Connecting) until = std::min(until, connect_deadline);
      if (orders.disconnect_by) until = std::min(until, *orders.disconnect_by);
      pollfd fds[2] = {
          {sock, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0},
          {queue_->wake_fd(), POLLIN, 0}};
      int n = ::poll(fds, 2, poll_timeout_ms(now, until));
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(g_strerror(errno));
        return;
      }
      if (fds[1].revents != 0) queue_->clear_wake();
      if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        if (!read_available()) return;
      }
      if (mosquitto_socket(mosq_) < 0) continue;  // settled at the top of the loop
      if (fds[0].revents & POLLOUT) {
        errno = 0;
        rc = mosquitto_loop_write(mosq_, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
          fail(failure_text(rc, errno));
          return;
        }
        if (mosquitto_socket(mosq_) < 0) continue;
      }
      rc = mosquitto_loop_misc(mosq_);  // keep-alive: PINGREQ, or the verdict on a missing PINGRESP
      if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        fail(failure_text(rc, errno));
        return;
      }
    }
  }

  // Ends the connection after its DISCONNECT went out. Messages keep coming
  // until the broker has read it, and a socket closed with unread data ends
  // in a reset, which the broker may meet before the DISCONNECT: it then
  // drops the goodbye ("disconnected: Broken pipe"). So the socket stops
  // sending and is read dry until the broker closes its side, or until the
  // disconnect's bound, or until an abort (the connection dropped, as when
  // the app closes), which waits for nothing.
  void end_in_order(UniqueFd& socket, Clock::time_point deadline) {
    if (!socket) return;
    ::shutdown(socket.get(), SHUT_WR);
    char sink[16384];
    for (;;) {
      auto now = Clock::now();
      if (now >= deadline) break;
      pollfd fds[2] = {{socket.get(), POLLIN, 0}, {queue_->wake_fd(), POLLIN, 0}};
      int n = ::poll(fds, 2, poll_timeout_ms(now, deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (fds[1].revents != 0) {
        queue_->clear_wake();
        if (queue_->orders().abort) break;
      }
      if (fds[0].revents == 0) continue;
      ssize_t got = ::read(socket.get(), sink, sizeof sink);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) break;
    }
    socket.reset();
  }

  // Reads every packet that has arrived, up to a bound. False when the
  // connection failed.
  bool read_available() {
    for (int i = 0; i < kReadsPerWake; ++i) {
      errno = 0;
      int rc = mosquitto_loop_read(mosq_, 1);
      int e = errno;
      if (rc != MOSQ_ERR_SUCCESS) {
        fail(failure_text(rc, e));
        return false;
      }
      if (mosquitto_socket(mosq_) < 0) return true;
      if (e == EAGAIN || e == EWOULDBLOCK) return true;
    }
    return true;
  }

  // Hands queued requests to the client while it has nothing left to write
  // and, for a QoS 1 or 2 publish, fewer than max_inflight of those await
  // their acknowledgement: a broker that stops reading, or reads but does not
  // acknowledge, leaves them in our bounded queue instead of libmosquitto's
  // unbounded one. False when the connection failed.
  bool hand_requests() {
    while (!mosquitto_want_write(mosq_)) {
      const bool at_limit =
          unacknowledged_.size() >= static_cast<std::size_t>(options_.max_inflight);
      auto request = queue_->pop(at_limit);
      if (!request) return true;
      int mid = 0;
      errno = 0;
      int rc = std::visit(
          [&](auto& r) -> int {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, SubscribeRequest>) {
              return mosquitto_subscribe(mosq_, nullptr, r.filter.c_str(), r.qos);
            } else if constexpr (std::is_same_v<R, UnsubscribeRequest>) {
              return mosquitto_unsubscribe(mosq_, nullptr, r.filter.c_str());
            } else {
              // libmosquitto sets the id before it writes, which may report
              // a QoS 0 publish as written before the call returns.
              qos0_unwritten_ = r.qos == 0;
              int* id = r.qos == 0 ? &qos0_mid_ : &mid;
              return mosquitto_publish(mosq_, id, r.topic.c_str(),
                                       static_cast<int>(r.payload.size()), r.payload.data(), r.qos,
                                       r.retain);
            }
          },
          *request);
      int e = errno;
      if (const auto* publish = std::get_if<PublishRequest>(&*request)) {
        if (rc != MOSQ_ERR_SUCCESS)
          qos0_unwritten_ = false;
        else if (publish->qos > 0)
          unacknowledged_.insert(mid);
      }
      switch (rc) {
        case MOSQ_ERR_SUCCESS:
          break;
        case MOSQ_ERR_NO_CONN:
        case MOSQ_ERR_CONN_LOST:
        case MOSQ_ERR_ERRNO:
        case MOSQ_ERR_PROTOCOL:
        case MOSQ_ERR_NOMEM:
          fail(failure_text(rc, e));
          return false;
        default:
          // Refused by the client although our checks passed it: it was
          // answered as queued and nobody waits for it, so it is dropped.
          break;
      }
    }
    return true;
  }

  MqttOptions options_;
  std::shared_ptr<RequestQueue> queue_;
  std::shared_ptr<EventLoopTask::Shared> shared_;
  mosquitto* mosq_ = nullptr;
  int connack_ = -1;
  std::optional<std::string> failure_;
  // Ids of the QoS 1 and 2 publishes handed to the client and not yet
  // acknowledged. The loop never reconnects, so none is ever resent or
  // dropped while the loop lives: every id leaves through on_publish.
  std::unordered_set<int> unacknowledged_;
  // The QoS 0 publish handed last, while its write has not been reported. The
  // client is handed a request only when it has nothing left to write, so
  // there is at most one.
  int qos0_mid_ = 0;
  bool qos0_unwritten_ = false;
};

}  // namespace

EventLoopTask::EventLoopTask(std::shared_ptr<RequestQueue> queue, std::shared_ptr<Shared> shared)
    : queue_(std::move(queue)), shared_(std::move(shared)) {}

Result<std::unique_ptr<EventLoopTask>> EventLoopTask::start(MqttOptions options,
                                                            std::shared_ptr<RequestQueue> queue,
                                                            EventLoopHandlers handlers) {
  if (auto s = check_client_settings(options); !s) return std::move(s).take_error();
  init_library_once();
  auto shared = std::make_shared<Shared>();
  shared->handlers = std::move(handlers);
  std::unique_ptr<EventLoopTask> task(new EventLoopTask(queue, shared));
  try {
    task->thread_ = std::thread([options = std::move(options), queue, shared]() mutable {
      Loop(std::move(options), std::move(queue), std::move(shared)).run();
    });
  } catch (const std::system_error& e) {
    return err(g_strerror(e.code().value()));
  }
  return task;
}

EventLoopTask::~EventLoopTask() {
  {
    std::lock_guard lock(shared_->gate);
    shared_->gate_closed = true;
  }
  queue_->request_abort();
  if (!thread_.joinable()) return;  // the thread never started
  if (wait_ended(kJoinWait))
    thread_.join();
  else
    thread_.detach();
}

bool EventLoopTask::wait_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(shared_->end_mutex);
  return shared_->end_cv.wait_for(lock, timeout, [&] { return shared_->ended; });
}

}  // namespace dovra::mqtt
