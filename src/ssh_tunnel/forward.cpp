#include "ssh_tunnel/forward.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

namespace dovra::ssh_tunnel {

namespace {

// Each read from a local socket moves at most this much into one channel
// write.
constexpr std::size_t kPumpBytes = 32768;

bool would_block(int e) {
  return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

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

void push_up(Forward& f) {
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

}  // namespace

std::unique_ptr<Forward> new_forward(ssh_session session, UniqueFd socket,
                                     const sockaddr_in& peer) {
  auto f = std::make_unique<Forward>();
  f->socket = std::move(socket);
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  f->origin_ip = ip;
  f->origin_port = ntohs(peer.sin_port);
  f->channel = ssh_channel_new(session);
  if (f->channel == nullptr) return nullptr;
  // Set before the open request: data may follow the confirmation in the
  // same read.
  f->callbacks.userdata = f.get();
  f->callbacks.channel_data_function = on_channel_data;
  f->callbacks.channel_eof_function = on_channel_eof;
  f->callbacks.channel_close_function = on_channel_close;
  ssh_callbacks_init(&f->callbacks);
  ssh_set_channel_callbacks(f->channel, &f->callbacks);
  return f;
}

void advance(Forward& f, const ForwardTarget& target) {
  if (f.failed) return;
  if (!f.open) {
    const int rc = ssh_channel_open_forward(f.channel, target.host.c_str(), target.port,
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

void read_local(Forward& f) {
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

void write_local(Forward& f) {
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

void release_forward(std::unique_ptr<Forward>& f) {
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

}  // namespace dovra::ssh_tunnel
