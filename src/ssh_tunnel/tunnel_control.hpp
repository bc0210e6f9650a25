#pragma once

#include <atomic>
#include <memory>

#include "base/result.hpp"

namespace dovra::ssh_tunnel {

// What an SshTunnel shares with its loop thread: the wake-up and the
// release flag. The loop holds the other reference, so the wake fd stays
// open until both sides are done with it.
class TunnelControl {
 public:
  // `listener_fd` stays owned by the loop: this side only shuts it down.
  static Result<std::shared_ptr<TunnelControl>> create(int listener_fd);
  ~TunnelControl();
  TunnelControl(const TunnelControl&) = delete;
  TunnelControl& operator=(const TunnelControl&) = delete;

  // Called once, when the tunnel's owner lets go of it. The listener stops
  // listening before this returns (a connection to the port is refused from
  // then on); the loop is woken to close it. Never blocks.
  void release();
  bool released() const { return released_.load(std::memory_order_acquire); }

  // For the loop.
  int wake_fd() const { return wake_fd_; }
  void clear_wake() const;

 private:
  TunnelControl(int listener_fd, int wake_fd) : listener_fd_(listener_fd), wake_fd_(wake_fd) {}

  // The loop closes the listener only after it has seen `released_`, which
  // is set after the shutdown below: so the number is never reused while
  // release() may still act on it.
  const int listener_fd_;
  const int wake_fd_;
  std::atomic<bool> released_{false};
};

}  // namespace dovra::ssh_tunnel
