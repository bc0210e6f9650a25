#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_fd.hpp"

namespace dovra::ssh_tunnel {

struct ForwardTarget {
  std::string host;  // resolved by the SSH server
  std::uint16_t port = 0;
};

// One accepted local connection and its channel. Lives at a fixed address
// (the channel callbacks point at it) until its channel is released. Every
// call below runs on the tunnel's loop thread, as do the channel callbacks.
struct Forward {
  UniqueFd socket;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct callbacks{};
  std::string origin_ip;
  std::uint16_t origin_port = 0;
  bool open = false;

  // Local socket to channel: one read of a bounded size at a time,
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

// A forward for a freshly accepted local connection, with a new channel of
// `session` and its callbacks in place (the open request is not sent yet:
// see advance). Null when libssh cannot make the channel; the socket is
// closed then.
std::unique_ptr<Forward> new_forward(ssh_session session, UniqueFd socket,
                                     const sockaddr_in& peer);

// Moves a forward on after the session may have changed: its channel may
// have opened (or been refused), its window grown, a key exchange ended.
void advance(Forward& f, const ForwardTarget& target);

// The local socket is readable (or has hung up): one read goes to the channel.
void read_local(Forward& f);

// The local socket is writable: what the channel holds for it goes out.
void write_local(Forward& f);

// Frees the channel and closes the local socket; `f` is null afterwards.
void release_forward(std::unique_ptr<Forward>& f);

}  // namespace dovra::ssh_tunnel
