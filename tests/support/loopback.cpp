/*
 * Opens IPv4 TCP sockets on the loopback address for tests, as listener or client, and finds ports
 * where nothing answers. Binding to port 0 lets the system choose a free port, which getsockname
 * then reports. Descriptors handed back are the caller's to close.
 */
#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace dovra::testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// Closes `fd` without losing the errno of the failure that led here.
int close_failed(int fd) {
  // close may overwrite errno, so it is saved first.
  const int e = errno;
  ::close(fd);
  errno = e;
  return -1;
}

}  // namespace

std::uint16_t free_port() {
  std::uint16_t port = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);  // bound, never listened: nothing answers there
  // Still 0 when bind or getsockname failed.
  return port;
}

int listen_local(std::uint16_t& port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return close_failed(fd);
  // `port` is set only on success, after the system has chosen it.
  port = ntohs(a.sin_port);
  return fd;
}

int connect_local(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return close_failed(fd);
  return fd;
}

// One send may take only part of the data: if 4 of 10 bytes go out, the loop continues with the
// other 6. MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE.
bool send_all(int fd, const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = ::send(fd, p, len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace dovra::testing
