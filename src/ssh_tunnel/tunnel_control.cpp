#include "ssh_tunnel/tunnel_control.hpp"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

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

}  // namespace dovra::ssh_tunnel
