#pragma once

namespace dovra {

// A peer that vanishes (a frozen host, a dropped network) sends nothing,
// not even a reset: without probes a call waiting on it would wait for the
// system's TCP timeouts, hours while idle. On a connected TCP socket this
// turns probes on and bounds unacknowledged data, so such a call fails
// within about a minute. Best effort: a socket that is not TCP is left as
// it is.
void enable_keepalive(int fd);

}  // namespace dovra
