#pragma once

#include <chrono>
#include <string>

#include <libpq-fe.h>

#include "base/result.hpp"

namespace dovra::db {

// How long a cancel may take, connecting included: cancel_query answers
// within it whatever the server does.
inline constexpr std::chrono::seconds kPgCancelLimit{5};

// Where the statement of one open connection can be stopped from: the
// address libpq reached, the login it used, and the server process that runs
// the connection's statements.
struct PgCancelTarget {
  std::string host;      // as given: a name, an address or a socket directory
  std::string hostaddr;  // the address connected to; empty for a Unix socket
  std::string port;
  std::string user;
  std::string password;
  std::string database;
  int backend_pid = 0;

  static PgCancelTarget of(PGconn* conn);
};

// Asks the server to cancel the statement that `target.backend_pid` runs, with
// pg_cancel_backend on a connection of its own that is driven without ever
// blocking, so the whole exchange ends within `limit`. libpq 15's PQcancel
// would do it with the cancel key, but waits without limit for the server to
// close its socket: a server whose processes are stopped while its kernel
// still accepts connections never does, and the thread would stay behind.
// pg_cancel_backend is allowed on the backends of one's own role, which this
// one is. A backend that is already gone is no failure. On failure the text
// says that the statement may still be running.
Status pg_cancel_backend(const PgCancelTarget& target,
                         std::chrono::milliseconds limit = kPgCancelLimit);

}  // namespace dovra::db
