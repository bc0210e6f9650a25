#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>

#include "base/unique_fd.hpp"

namespace dovra::ssh_tunnel {

// The tunnel's local listening socket, as the loop thread accepts from it.
class LocalListener {
 public:
  using Clock = std::chrono::steady_clock;
  using OnAccept = std::function<void(UniqueFd socket, const sockaddr_in& peer)>;

  explicit LocalListener(UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  // False once the socket is closed or has broken: nothing more is accepted.
  bool listening() const { return listening_; }
  // Accepting waits until then after the process or the system ran out of
  // descriptors or memory.
  Clock::time_point resume_at() const { return accept_resume_; }

  // Accepts the connections waiting, a bounded number per call, and hands
  // each to `on_accept` as it comes.
  void accept_pending(const OnAccept& on_accept);

  // Closes the descriptor, once the tunnel has been released.
  void close();

 private:
  UniqueFd fd_;
  bool listening_ = true;
  Clock::time_point accept_resume_{};
};

}  // namespace dovra::ssh_tunnel
