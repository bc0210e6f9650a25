#pragma once

// TCP on 127.0.0.1 for the tests and benchmarks that stand up servers of
// their own or must find a port where nothing answers.

#include <cstddef>
#include <cstdint>

namespace dovra::testing {

// A port of 127.0.0.1 that nothing listened on when asked: bound for a
// moment and released, so both a server about to start there and a
// connection that must be refused can use it.
std::uint16_t free_port();

// A socket listening on 127.0.0.1 at a port of the system's choosing, which
// goes to `port`; -1 with errno set on failure.
int listen_local(std::uint16_t& port, int backlog);

// A blocking TCP connection to 127.0.0.1:port; -1 with errno set on failure.
int connect_local(std::uint16_t port);

// Writes all of `data` (never raising SIGPIPE); false once the peer is gone.
bool send_all(int fd, const void* data, std::size_t len);

}  // namespace dovra::testing
