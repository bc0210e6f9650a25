#include "ssh_tunnel/forwarding_loop.hpp"

#include <arpa/inet.h>
#include <libssh/callbacks.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace dovra::ssh_tunnel {

Result<std::shared_ptr<TunnelControl>> TunnelControl::create(int listener_fd) {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return err(std::strerror(errno));
  return std::shared_ptr<TunnelControl>(new TunnelControl(listener_fd, fd));
}

TunnelControl::~TunnelControl() {
  ::close(wake_fd_);
}

void TunnelControl::release() {
  // Linux takes a listening socket out of the listen state on shutdown, so
  // the port refuses connections before the loop has even woken up.
  ::shutdown(listener_fd_, SHUT_RDWR);
  released_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  const ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;  // an eventfd counter cannot overflow from one write per tunnel
}

void TunnelControl::clear_wake() const {
  std::uint64_t count = 0;
  const ssize_t n = ::read(wake_fd_, &count, sizeof count);
  (void)n;
}

namespace {

// Each read from a local socket moves at most this much into one channel
// write.
constexpr std::size_t kPumpBytes = 32768;
// Bounds on one pass, so that one busy transfer or a burst of connections
// cannot hold up the other forwarded connections.
constexpr int kMaxSessionRounds = 64;
constexpr int kMaxAcceptsPerPass = 64;
constexpr int kMaxAdvanceRounds = 16;
// How long accepting pauses after the process or the system ran out of
// descriptors or memory: the pending connection keeps the listener readable,
// so retrying at once would spin.
constexpr std::chrono::milliseconds kAcceptPause{100};

using Clock = std::chrono::steady_clock;

bool would_block(int e) {
  return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

// One accepted local connection and its channel. Lives at a fixed address
// (the channel callbacks point at it) until its channel is released.
struct Forward {
  UniqueFd socket;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  std::string origin_ip;
  std::uint16_t origin_port = 0;
  bool open = false;

  // Local socket to channel: one read of at most kPumpBytes at a time,
  // allocated once the channel is open. While the channel has not taken all
  // of it (no window yet, or a key exchange running), the socket is not read.
  std::unique_ptr<char[]> up;
  std::size_t up_len = 0;
  std::size_t up_sent = 0;
  bool local_eof = false;

  // Channel to local socket. Incoming data is written to the socket straight
  // from the library's channel buffer; what the socket does not take stays
  // there (`held`, which also holds back the channel window), and once the
  // socket drains it is read out into `down` in order.
  std::unique_ptr<char[]> down;
  std::size_t down_len = 0;
  std::size_t down_sent = 0;
  bool held = false;

  // The server's end. Its end of data only ends the direction towards the
  // local side: the local socket's sending side is shut down once all that
  // came before it has been handed over (`local_shut`), and the local side
  // may go on sending. Closing the socket instead, with bytes of the client
  // still unread in it, would make the kernel answer with a reset that
  // throws away what the client has not read yet.
  bool remote_eof = false;
  bool remote_closed = false;  // nothing more goes to the server either
  bool local_shut = false;
  bool failed = false;  // stop now

  bool up_pending() const { return up_sent < up_len; }
  bool down_pending() const { return down_sent < down_len; }
  bool down_drained() const { return !down_pending() && !held; }
  bool remote_done() const { return remote_eof || remote_closed; }
};

// Channel callbacks run inside whichever libssh call reads the packet, always
// on the loop's thread. They only touch their own Forward.
int on_channel_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* f = static_cast<Forward*>(user);
  // Extended data has no place on a TCP connection.
  if (is_stderr != 0 || f->failed) return static_cast<int>(len);
  if (f->down_pending()) {  // older bytes go first
    f->held = true;
    return 0;
  }
  const ssize_t n = ::send(f->socket.get(), data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (would_block(errno)) {
      f->held = true;
      return 0;
    }
    // A failed write to the local socket does not end the pump; the bytes
    // are dropped and the next read from the socket tells what happened.
    return static_cast<int>(len);
  }
  if (static_cast<std::size_t>(n) < len) f->held = true;
  return static_cast<int>(n);
}

void on_channel_eof(ssh_session, ssh_channel, void* user) {
  static_cast<Forward*>(user)->remote_eof = true;
}

void on_channel_close(ssh_session, ssh_channel, void* user) {
  static_cast<Forward*>(user)->remote_closed = true;
}

class ForwardingLoop {
 public:
  ForwardingLoop(SessionPtr session, UniqueFd listener, ForwardTarget target,
                 std::shared_ptr<TunnelControl> control)
      : session_(std::move(session)),
        listener_(std::move(listener)),
        target_(std::move(target)),
        control_(std::move(control)) {}
  ~ForwardingLoop();

  void run();

 private:
  bool session_usable();
  void process_session();
  void accept_pending();
  void start_forward(UniqueFd socket, const sockaddr_in& peer);
  void advance(Forward& f);
  void push_up(Forward& f);
  void read_local(Forward& f);
  void write_local(Forward& f);
  bool finished(const Forward& f) const;
  void release_forward(std::unique_ptr<Forward>& f);
  void sweep();

  SessionPtr session_;
  ssh_event event_ = nullptr;
  // Counts the packets libssh has read. Any libssh call may read packets
  // (a channel write waits for window, a read refills its buffer), and a
  // packet read during one forward's call may open the channel or the
  // window of another forward already visited in this pass, with nothing
  // left on the socket to wake poll. A change of this count sends the loop
  // over the waiting forwards again.
  ssh_counter_struct packets_{};
  std::uint64_t advanced_at_ = 0;  // packets_.in_packets when forwards were last advanced
  bool alive_ = true;

  UniqueFd listener_;
  bool listening_ = true;
  Clock::time_point accept_resume_{};

  ForwardTarget target_;
  std::shared_ptr<TunnelControl> control_;
  std::vector<std::unique_ptr<Forward>> forwards_;
};

ForwardingLoop::~ForwardingLoop() {
  for (auto& f : forwards_) release_forward(f);
  if (event_ != nullptr) ssh_event_free(event_);
  // Last, and before packets_ goes: this ends the SSH connection.
  session_.reset();
}

bool ForwardingLoop::session_usable() {
  if (!alive_) return false;
  const int status = ssh_get_status(session_.get());
  if (ssh_is_connected(session_.get()) == 0 || (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
    alive_ = false;
  }
  return alive_;
}

void ForwardingLoop::process_session() {
  for (int i = 0; i < kMaxSessionRounds; ++i) {
    const int rc = ssh_event_dopoll(event_, 0);
    if (rc == SSH_ERROR || rc == SSH_AGAIN) break;
  }
  session_usable();
}

void ForwardingLoop::accept_pending() {
  for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      start_forward(UniqueFd(fd), peer);
      continue;
    }
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return;
      // A connection that went away before it was accepted, or a signal.
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
      case EPERM:
        continue;
      // Out of descriptors or memory: the connection waits in the backlog.
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        accept_resume_ = Clock::now() + kAcceptPause;
        return;
      default:
        // Anything else (the listener was shut down, or is broken) ends the
        // accept loop for good: later connections to the port are refused.
        // The descriptor itself stays open until the tunnel is released,
        // so that release() never touches a reused number.
        ::shutdown(listener_.get(), SHUT_RDWR);
        listening_ = false;
        return;
    }
  }
}

void ForwardingLoop::start_forward(UniqueFd socket, const sockaddr_in& peer) {
  // With the session gone no channel can open: the connection is closed
  // without a byte either way.
  if (!alive_) return;
  auto f = std::make_unique<Forward>();
  f->socket = std::move(socket);
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  f->origin_ip = ip;
  f->origin_port = ntohs(peer.sin_port);
  f->channel = ssh_channel_new(session_.get());
  if (f->channel == nullptr) return;
  // Set before the open request: data may follow the confirmation in the
  // same read.
  f->callbacks.userdata = f.get();
  f->callbacks.channel_data_function = on_channel_data;
  f->callbacks.channel_eof_function = on_channel_eof;
  f->callbacks.channel_close_function = on_channel_close;
  ssh_callbacks_init(&f->callbacks);
  ssh_set_channel_callbacks(f->channel, &f->callbacks);
  forwards_.push_back(std::move(f));
  advance(*forwards_.back());
}

// Moves a forward on after the session may have changed: its channel may
// have opened (or been refused), its window grown, a key exchange ended.
void ForwardingLoop::advance(Forward& f) {
  if (f.failed) return;
  if (!f.open) {
    const int rc = ssh_channel_open_forward(f.channel, target_.host.c_str(), target_.port,
                                            f.origin_ip.c_str(), f.origin_port);
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK) {
      f.failed = true;
      return;
    }
    f.open = true;
    f.up = std::make_unique<char[]>(kPumpBytes);
  }
  if (f.up_pending()) push_up(f);
}

void ForwardingLoop::push_up(Forward& f) {
  if (f.remote_closed) {  // no one left to take them
    f.up_len = f.up_sent = 0;
    return;
  }
  while (f.up_pending()) {
    const int w = ssh_channel_write(f.channel, f.up.get() + f.up_sent,
                                    static_cast<uint32_t>(f.up_len - f.up_sent));
    if (w == SSH_ERROR) {
      f.failed = true;
      return;
    }
    if (w <= 0) return;  // retried after the session's next packets
    f.up_sent += static_cast<std::size_t>(w);
  }
}

void ForwardingLoop::read_local(Forward& f) {
  if (!f.open || f.local_eof || f.up_pending() || f.failed) return;
  const ssize_t n = ::recv(f.socket.get(), f.up.get(), kPumpBytes, 0);
  if (n < 0) {
    if (!would_block(errno)) f.failed = true;
    return;
  }
  if (n == 0) {
    // The local side has finished sending; the other direction goes on.
    f.local_eof = true;
    if (!f.remote_closed && ssh_channel_send_eof(f.channel) == SSH_ERROR) f.failed = true;
    return;
  }
  f.up_len = static_cast<std::size_t>(n);
  f.up_sent = 0;
  push_up(f);
}

void ForwardingLoop::write_local(Forward& f) {
  for (;;) {
    if (f.down_pending()) {
      const ssize_t n = ::send(f.socket.get(), f.down.get() + f.down_sent, f.down_len - f.down_sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && would_block(errno)) return;
      // A write error drops the bytes; the pump goes on (see on_channel_data).
      f.down_sent = n < 0 ? f.down_len : f.down_sent + static_cast<std::size_t>(n);
      if (f.down_pending()) return;
      continue;
    }
    if (!f.held) return;
    if (!f.down) f.down = std::make_unique<char[]>(kPumpBytes);
    const int n = ssh_channel_read_nonblocking(f.channel, f.down.get(), kPumpBytes, 0);
    if (n <= 0) {  // the buffer is empty (new data goes straight out again)
      f.held = false;
      return;
    }
    f.down_len = static_cast<std::size_t>(n);
    f.down_sent = 0;
  }
}

bool ForwardingLoop::finished(const Forward& f) const {
  if (f.failed || !alive_) return true;
  // Both sides have ended, and what the server sent has been handed over.
  // A channel the server closed while the local side still sends keeps the
  // socket until that end as well: its bytes are read and dropped, so that
  // closing never resets the connection under data the client has not read.
  return f.remote_done() && f.down_drained() && f.local_eof;
}

void ForwardingLoop::release_forward(std::unique_ptr<Forward>& f) {
  if (!f) return;
  f->up.reset();
  f->down.reset();
  if (f->channel != nullptr) {
    // The callbacks point at `f`, which goes now; the channel itself may
    // live on inside libssh until the server confirms its close.
    ssh_remove_channel_callbacks(f->channel, &f->callbacks);
    ssh_channel_free(f->channel);
    f->channel = nullptr;
  }
  f.reset();  // closes the local socket
}

void ForwardingLoop::sweep() {
  std::size_t kept = 0;
  for (auto& f : forwards_) {
    if (f->remote_done() && f->down_drained() && !f->local_shut && !f->failed) {
      // The local side reads the server's end after the last byte, and may
      // go on sending.
      ::shutdown(f->socket.get(), SHUT_WR);
      f->local_shut = true;
    }
    if (finished(*f)) {
      release_forward(f);
    } else {
      forwards_[kept++] = std::move(f);
    }
  }
  forwards_.resize(kept);
}

void ForwardingLoop::run() {
  ssh_set_blocking(session_.get(), 0);
  ssh_set_counters(session_.get(), nullptr, &packets_);
  event_ = ssh_event_new();
  if (event_ == nullptr || ssh_event_add_session(event_, session_.get()) != SSH_OK) alive_ = false;
  session_usable();
  advanced_at_ = packets_.in_packets;

  std::vector<pollfd> fds;
  for (;;) {
    if (control_->released() && listener_) {
      listener_.reset();
      listening_ = false;
    }
    sweep();
    if (control_->released() && forwards_.empty()) return;

    fds.clear();
    fds.push_back({control_->wake_fd(), POLLIN, 0});
    int timeout = -1;
    int listener_slot = -1;
    if (listening_) {
      const auto now = Clock::now();
      if (now >= accept_resume_) {
        listener_slot = static_cast<int>(fds.size());
        fds.push_back({listener_.get(), POLLIN, 0});
      } else {
        timeout = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(accept_resume_ - now).count());
      }
    }
    int session_slot = -1;
    if (alive_) {
      session_slot = static_cast<int>(fds.size());
      short events = POLLIN;
      if ((ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
      fds.push_back({ssh_get_fd(session_.get()), events, 0});
    }
    const std::size_t first_forward = fds.size();
    const std::size_t polled_forwards = forwards_.size();
    for (const auto& f : forwards_) {
      short events = 0;
      if (f->open && !f->local_eof && !f->up_pending()) events |= POLLIN;
      if (f->down_pending() || f->held) events |= POLLOUT;
      // A descriptor with nothing asked of it is left out: its hang-up
      // would otherwise wake poll again and again.
      fds.push_back({events != 0 ? f->socket.get() : -1, events, 0});
    }

    if (alive_ && packets_.in_packets != advanced_at_) timeout = 0;
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      // EFAULT and EINVAL cannot happen here; ENOMEM may pass.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (fds[0].revents != 0) control_->clear_wake();

    if (session_slot >= 0 && fds[static_cast<std::size_t>(session_slot)].revents != 0) {
      process_session();
    }
    for (std::size_t i = 0; i < polled_forwards; ++i) {
      Forward& f = *forwards_[i];
      const short revents = fds[first_forward + i].revents;
      if (revents == 0) continue;
      if ((revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && (f.down_pending() || f.held)) {
        write_local(f);
      }
      if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0) read_local(f);
    }
    if (listener_slot >= 0 && fds[static_cast<std::size_t>(listener_slot)].revents != 0 &&
        !control_->released()) {
      accept_pending();
    }
    // Again while the calls above (and advance itself) read packets: see
    // packets_. Bounded, so that local sockets are served in between; what
    // is left makes the next poll return at once.
    for (int round = 0; round < kMaxAdvanceRounds && alive_ && packets_.in_packets != advanced_at_;
         ++round) {
      advanced_at_ = packets_.in_packets;
      for (auto& f : forwards_) advance(*f);
      session_usable();
    }
  }
}

}  // namespace

Status start_forwarding_loop(SessionPtr session, UniqueFd listener, ForwardTarget target,
                             std::shared_ptr<TunnelControl> control) {
  auto loop = std::make_unique<ForwardingLoop>(std::move(session), std::move(listener),
                                               std::move(target), std::move(control));
  try {
    std::thread([loop = std::move(loop)]() mutable {
      ::pthread_setname_np(::pthread_self(), "dovra-tunnel");
      loop->run();
      loop.reset();
    }).detach();
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  return ok_status();
}

}  // namespace dovra::ssh_tunnel
