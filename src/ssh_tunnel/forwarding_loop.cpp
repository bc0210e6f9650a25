#include "ssh_tunnel/forwarding_loop.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "ssh_tunnel/local_listener.hpp"

namespace dovra::ssh_tunnel {

namespace {

// Bounds on one pass, so that one busy transfer cannot hold up the other
// forwarded connections.
constexpr int kMaxSessionRounds = 64;
constexpr int kMaxAdvanceRounds = 16;

using Clock = LocalListener::Clock;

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
  void start_forward(UniqueFd socket, const sockaddr_in& peer);
  bool finished(const Forward& f) const;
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

  LocalListener listener_;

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

void ForwardingLoop::start_forward(UniqueFd socket, const sockaddr_in& peer) {
  // With the session gone no channel can open: the connection is closed
  // without a byte either way.
  if (!alive_) return;
  auto f = new_forward(session_.get(), std::move(socket), peer);
  if (!f) return;
  forwards_.push_back(std::move(f));
  advance(*forwards_.back(), target_);
}

bool ForwardingLoop::finished(const Forward& f) const {
  if (f.failed || !alive_) return true;
  // Both sides have ended, and what the server sent has been handed over.
  // A channel the server closed while the local side still sends keeps the
  // socket until that end as well: its bytes are read and dropped, so that
  // closing never resets the connection under data the client has not read.
  return f.remote_done() && f.down_drained() && f.local_eof;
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

  const LocalListener::OnAccept on_accept = [this](UniqueFd socket, const sockaddr_in& peer) {
    start_forward(std::move(socket), peer);
  };
  std::vector<pollfd> fds;
  for (;;) {
    if (control_->released()) listener_.close();
    sweep();
    if (control_->released() && forwards_.empty()) return;

    fds.clear();
    fds.push_back({control_->wake_fd(), POLLIN, 0});
    int timeout = -1;
    int listener_slot = -1;
    if (listener_.listening()) {
      const auto now = Clock::now();
      if (now >= listener_.resume_at()) {
        listener_slot = static_cast<int>(fds.size());
        fds.push_back({listener_.fd(), POLLIN, 0});
      } else {
        timeout = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(listener_.resume_at() - now).count());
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
      listener_.accept_pending(on_accept);
    }
    // Again while the calls above (and advance itself) read packets: see
    // packets_. Bounded, so that local sockets are served in between; what
    // is left makes the next poll return at once.
    for (int round = 0; round < kMaxAdvanceRounds && alive_ && packets_.in_packets != advanced_at_;
         ++round) {
      advanced_at_ = packets_.in_packets;
      for (auto& f : forwards_) advance(*f, target_);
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
