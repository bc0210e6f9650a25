#pragma once

#include <memory>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "ssh_tunnel/forward.hpp"
#include "ssh_tunnel/ssh_handles.hpp"
#include "ssh_tunnel/tunnel_control.hpp"

namespace dovra::ssh_tunnel {

// Starts the tunnel's thread: one poll loop over the wake fd, the listener,
// the SSH socket and every forwarded socket. It accepts local connections,
// opens one direct-tcpip channel for each and pumps bytes both ways. From
// here on that thread alone uses `session` (libssh sessions are not shared
// between threads); it frees it once the tunnel has been released and the
// last forwarded connection has ended. The thread is detached: nothing ever
// waits for it.
Status start_forwarding_loop(SessionPtr session, UniqueFd listener, ForwardTarget target,
                             std::shared_ptr<TunnelControl> control);

}  // namespace dovra::ssh_tunnel
