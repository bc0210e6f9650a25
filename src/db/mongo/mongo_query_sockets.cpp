/*
 * Gives one query's MongoDB client connections that can be broken off while the driver waits on
 * them. install hands `initiate` to the driver; for a host it resolves the name, tries the
 * addresses through connect_one and wraps the connected socket in a SocketStream, whose function
 * table leads the driver's reads, writes and polls to the functions here. The sockets are
 * non-blocking, and timed waits are polls against a Deadline. One mutex guards the descriptor list
 * and the cut flag; cut shuts down what is listed, which wakes those polls.
 */
#include "db/mongo/mongo_query_sockets.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mongoc/mongoc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/keepalive.hpp"

namespace dovra::db {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Any value other than libmongoc's own stream types: nothing in the driver
// may take our stream for one of its own.
constexpr int kStreamType = 0x646f76;

// A plain non-blocking TCP socket as a libmongoc stream. `base` comes first
// so the driver's pointer is ours (the struct is standard-layout).
struct SocketStream {
  mongoc_stream_t base;
  int fd;
  // The errno of the last call that failed or had to wait, read by stream_should_retry.
  int last_errno;
  // Cleared at the start of each read and write, and set by wait_for when the deadline passes.
  bool timed_out;
  MongoQuerySockets* owner;
};

SocketStream* self(mongoc_stream_t* s) {
  return reinterpret_cast<SocketStream*>(s);
}

// Milliseconds left until `deadline`; -1 waits for ever, 0 does not wait.
struct Deadline {
  // Fixes the end point once, so repeated waits share one budget: with 1000 ms given and 300 ms
  // gone, remaining() returns 700.
  explicit Deadline(std::int32_t timeout_msec)
      : forever(timeout_msec < 0),
        at(SteadyClock::now() + std::chrono::milliseconds(timeout_msec < 0 ? 0 : timeout_msec)) {}
  int remaining() const {
    if (forever) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  bool forever;
  SteadyClock::time_point at;
};

// Waits until `events` on the stream's socket; false on timeout or error.
bool wait_for(SocketStream* s, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{s->fd, events, 0};
    const int r = ::poll(&p, 1, deadline.remaining());
    // Also true when the socket has failed or been shut down; the caller's next send or recv then
    // finds that out.
    if (r > 0) return true;
    if (r == 0) {
      s->timed_out = true;
      s->last_errno = ETIMEDOUT;
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) {
      s->last_errno = errno;
      return false;
    }
  }
}

// May run twice, since stream_destroy calls it again after an explicit close; the -1 left in `fd`
// makes the second call do nothing.
int stream_close(mongoc_stream_t* stream) {
  SocketStream* s = self(stream);
  if (s->fd >= 0) {
    s->owner->remove(s->fd);
    ::close(s->fd);
    s->fd = -1;
  }
  return 0;
}

void stream_destroy(mongoc_stream_t* stream) {
  stream_close(stream);
  delete self(stream);
}

// Writes go straight to the socket, so there is nothing buffered to push out.
int stream_flush(mongoc_stream_t*) {
  return 0;
}

// Sends the buffers in order and resumes inside one after a partial send: for 16 and 100 bytes,
// sends of 16, 60 and 40 return 116. With a zero timeout it returns what has gone out so far; a
// failed or timed-out write returns -1 even if part was sent.
ssize_t stream_writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt,
                      std::int32_t timeout_msec) {
  SocketStream* s = self(stream);
  s->timed_out = false;
  const Deadline deadline(timeout_msec);
  ssize_t total = 0;
  std::size_t cur = 0;
  std::size_t offset = 0;  // into iov[cur]
  while (cur < iovcnt) {
    if (offset == iov[cur].iov_len) {
      ++cur;
      offset = 0;
      continue;
    }
    // Without MSG_NOSIGNAL, writing to a socket that has been cut would raise SIGPIPE, which by
    // default ends the process; with it the call fails with EPIPE.
    const ssize_t n = ::send(s->fd, static_cast<char*>(iov[cur].iov_base) + offset,
                             iov[cur].iov_len - offset, MSG_NOSIGNAL);
    if (n > 0) {
      total += n;
      offset += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      s->last_errno = errno;
      if (timeout_msec == 0) return total > 0 ? total : -1;
      if (wait_for(s, POLLOUT, deadline)) continue;
      return -1;
    }
    s->last_errno = n < 0 ? errno : EPIPE;
    return -1;
  }
  return total;
}

// Returns once at least min_bytes have arrived, possibly with more: for min_bytes 16, pieces of 10
// and 30 bytes return 40. With a zero timeout it returns what was there, or -1 for nothing.
ssize_t stream_readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t min_bytes,
                     std::int32_t timeout_msec) {
  SocketStream* s = self(stream);
  s->timed_out = false;
  const Deadline deadline(timeout_msec);
  ssize_t total = 0;
  std::size_t cur = 0;
  std::size_t offset = 0;
  while (cur < iovcnt) {
    // Steps over empty buffers too: a recv of length 0 returns 0, which would be taken for the end
    // of the stream.
    if (offset == iov[cur].iov_len) {
      ++cur;
      offset = 0;
      continue;
    }
    const ssize_t n =
        ::recv(s->fd, static_cast<char*>(iov[cur].iov_base) + offset, iov[cur].iov_len - offset, 0);
    if (n > 0) {
      total += n;
      offset += static_cast<std::size_t>(n);
      if (static_cast<std::size_t>(total) >= min_bytes) return total;
      continue;
    }
    if (n == 0) return total;  // end of stream: fewer than min_bytes
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      s->last_errno = errno;
      if (timeout_msec == 0) return total > 0 ? total : -1;
      if (wait_for(s, POLLIN, deadline)) continue;
      return -1;
    }
    s->last_errno = errno;
    return -1;
  }
  return total;
}

int stream_setsockopt(mongoc_stream_t* stream, int level, int optname, void* optval,
                      mongoc_socklen_t optlen) {
  return ::setsockopt(self(stream)->fd, level, optname, optval, optlen);
}

bool stream_check_closed(mongoc_stream_t* stream) {
  SocketStream* s = self(stream);
  if (s->fd < 0) return true;
  pollfd p{s->fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
  char c;
  // Peeking leaves the data in place for the next read; 0 bytes on a readable socket mean that the
  // server has closed its side.
  return ::recv(s->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Puts the driver's list into one poll call and copies the results back. The streams in it must be
// SocketStreams, since self() casts without a check.
ssize_t stream_poll(mongoc_stream_poll_t* streams, size_t nstreams, std::int32_t timeout) {
  std::vector<pollfd> fds(nstreams);
  for (std::size_t i = 0; i < nstreams; ++i) {
    fds[i].fd = self(streams[i].stream)->fd;
    fds[i].events = static_cast<short>(streams[i].events);
  }
  const int r = ::poll(fds.data(), fds.size(), timeout);
  if (r > 0) {
    for (std::size_t i = 0; i < nstreams; ++i) streams[i].revents = fds[i].revents;
  }
  return r;
}

// Frees the stream, so the pointer must not be used afterwards.
void stream_failed(mongoc_stream_t* stream) {
  stream_destroy(stream);
}

bool stream_timed_out(mongoc_stream_t* stream) {
  return self(stream)->timed_out;
}

bool stream_should_retry(mongoc_stream_t* stream) {
  // ETIMEDOUT, which wait_for stores, is not among these, so a timed-out call is not reported as
  // worth retrying.
  const int e = self(stream)->last_errno;
  return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == EINPROGRESS;
}

// Connects to one address before `deadline`; the socket is known to the
// registry from its creation, so a cut also ends a connect in progress.
int connect_one(const addrinfo& ai, MongoQuerySockets& owner, const Deadline& deadline) {
  const int fd =
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return -1;
  // add refuses the socket once the query is cut; ECANCELED then tells initiate to try no further
  // address.
  if (!owner.add(fd)) {
    ::close(fd);
    errno = ECANCELED;
    return -1;
  }
  // Keeps the errno of the failure for the caller's message, since remove and close could
  // overwrite it.
  auto give_up = [&] {
    const int e = errno;
    owner.remove(fd);
    ::close(fd);
    errno = e;
    return -1;
  };
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return give_up();
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, deadline.remaining());
      if (r < 0 && errno == EINTR) continue;
      // A poll that times out returns 0 and sets no errno, so one is supplied.
      if (r == 0) errno = ETIMEDOUT;
      if (r <= 0) return give_up();
      break;
    }
    // A failed connect makes the socket writable too; SO_ERROR tells success from failure.
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return give_up();
    if (error != 0) {
      errno = error;
      return give_up();
    }
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  enable_keepalive(fd);
  return fd;
}

mongoc_stream_t* initiate(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* user_data,
                          bson_error_t* error) {
  auto* owner = static_cast<MongoQuerySockets*>(user_data);
  // One deadline for all addresses, running from before the name lookup: if 7000 of 10000 ms are
  // gone after the first address, the next has 3000 left.
  const Deadline deadline(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS,
                                                         MONGOC_DEFAULT_CONNECTTIMEOUTMS));
  addrinfo hints{};
  hints.ai_family = host->family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(host->port);
  if (::getaddrinfo(host->host, port.c_str(), &hints, &found) != 0 || found == nullptr) {
    bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_NAME_RESOLUTION,
                   "Failed to resolve '%s'", host->host);
    return nullptr;
  }
  int fd = -1;
  for (addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = connect_one(*ai, *owner, deadline);
    if (fd < 0 && errno == ECANCELED) break;
  }
  // Saved before freeaddrinfo, which may change errno.
  const int connect_errno = errno;
  ::freeaddrinfo(found);
  if (fd < 0) {
    bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT,
                   "Failed to connect to target host: %s: %s", host->host_and_port,
                   std::strerror(connect_errno));
    return nullptr;
  }
  // Zeroed, so callbacks not set below stay null. The driver owns the returned stream and frees it
  // through stream_destroy or stream_failed.
  auto* s = new SocketStream{};
  s->base.type = kStreamType;
  s->base.destroy = stream_destroy;
  s->base.close = stream_close;
  s->base.flush = stream_flush;
  s->base.writev = stream_writev;
  s->base.readv = stream_readv;
  s->base.setsockopt = stream_setsockopt;
  // No get_base_stream: the driver walks down that chain until it ends, and
  // this stream is the bottom of it.
  s->base.check_closed = stream_check_closed;
  s->base.poll = stream_poll;
  s->base.failed = stream_failed;
  s->base.timed_out = stream_timed_out;
  s->base.should_retry = stream_should_retry;
  s->fd = fd;
  s->owner = owner;
  return &s->base;
}

}  // namespace

void MongoQuerySockets::install(mongoc_client_t* client) {
  mongoc_client_set_stream_initiator(client, initiate, this);
}

bool MongoQuerySockets::add(int fd) {
  // The flag is tested and the socket listed under the lock that cut takes, so a socket is either
  // listed in time to be shut down or refused.
  std::lock_guard lock(mutex_);
  if (cut_) return false;
  fds_.push_back(fd);
  return true;
}

void MongoQuerySockets::remove(int fd) {
  std::lock_guard lock(mutex_);
  std::erase(fds_, fd);
}

void MongoQuerySockets::cut() {
  std::lock_guard lock(mutex_);
  cut_ = true;
  // Shut down but not closed: the descriptor still belongs to its stream or to connect_one, which
  // closes it later.
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace dovra::db
