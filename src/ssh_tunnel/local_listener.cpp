#include "ssh_tunnel/local_listener.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace dovra::ssh_tunnel {

namespace {

// Bound on one pass, so that a burst of connections cannot hold up the
// forwarded connections.
constexpr int kMaxAcceptsPerPass = 64;
// How long accepting pauses after the process or the system ran out of
// descriptors or memory: the pending connection keeps the listener readable,
// so retrying at once would spin.
constexpr std::chrono::milliseconds kAcceptPause{100};

}  // namespace

void LocalListener::accept_pending(const OnAccept& on_accept) {
  for (int i = 0; i < kMaxAcceptsPerPass; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &len,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      on_accept(UniqueFd(fd), peer);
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
        ::shutdown(fd_.get(), SHUT_RDWR);
        listening_ = false;
        return;
    }
  }
}

void LocalListener::close() {
  if (!fd_) return;
  fd_.reset();
  listening_ = false;
}

}  // namespace dovra::ssh_tunnel
