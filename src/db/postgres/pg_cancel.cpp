#include "db/postgres/pg_cancel.hpp"

#include <poll.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "db/postgres/pg_connection.hpp"
#include "db/postgres/pg_error.hpp"
#include "db/scoped_interrupt.hpp"

namespace dovra::db {

namespace {

using Clock = std::chrono::steady_clock;

struct PgFinisher {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgFinisher>;

Error not_delivered(const std::string& why) {
  return err(cancel_not_delivered(why));
}

std::string text_of(const char* s) {
  return s != nullptr ? s : "";
}

// Waits until `fd` is ready for `events` or the deadline has passed.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || fd < 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

PgCancelTarget PgCancelTarget::of(PGconn* conn) {
  PgCancelTarget t;
  t.host = text_of(PQhost(conn));
  t.hostaddr = text_of(PQhostaddr(conn));
  t.port = text_of(PQport(conn));
  t.user = text_of(PQuser(conn));
  t.password = text_of(PQpass(conn));
  t.database = text_of(PQdb(conn));
  t.backend_pid = PQbackendPID(conn);
  return t;
}

Status pg_cancel_backend(const PgCancelTarget& t, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto timed_out = [&] {
    return not_delivered("no answer within " +
                         std::to_string(std::chrono::ceil<std::chrono::seconds>(limit).count()) +
                         " s");
  };
  // hostaddr spares a name lookup, which could block; GSSAPI is left out for
  // the same reason (a ticket request to a KDC).
  std::vector<const char*> keys = {"host",    "port",    "user",       "password",
                                   "dbname",  "sslmode", "gssencmode", "application_name"};
  std::vector<const char*> values = {t.host.c_str(),     t.port.c_str(),
                                     t.user.c_str(),     t.password.c_str(),
                                     t.database.c_str(), "prefer",
                                     "disable",          "dovra cancel"};
  if (!t.hostaddr.empty()) {
    keys.push_back("hostaddr");
    values.push_back(t.hostaddr.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PgConnPtr c(PQconnectStartParams(keys.data(), values.data(), 0));
  if (!c || PQstatus(c.get()) == CONNECTION_BAD) return not_delivered(pg_connection_error(c.get()));
  // Just started counts as wanting to write.
  for (PostgresPollingStatusType s = PGRES_POLLING_WRITING; s != PGRES_POLLING_OK;
       s = PQconnectPoll(c.get())) {
    if (s == PGRES_POLLING_FAILED) return not_delivered(pg_connection_error(c.get()));
    if (!wait_for(PQsocket(c.get()), s == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline))
      return timed_out();
  }
  // Never wait in libpq: every wait is ours, with the deadline. PQfinish
  // then only hands its goodbye to the kernel.
  PQsetnonblocking(c.get(), 1);
  const std::string sql = "SELECT pg_cancel_backend(" + std::to_string(t.backend_pid) + ")";
  if (PQsendQuery(c.get(), sql.c_str()) == 0) return not_delivered(pg_connection_error(c.get()));
  for (int left; (left = PQflush(c.get())) != 0;) {
    if (left < 0) return not_delivered(pg_connection_error(c.get()));
    if (!wait_for(PQsocket(c.get()), POLLOUT, deadline)) return timed_out();
  }
  std::string failure;
  for (;;) {
    while (PQisBusy(c.get()) != 0) {
      if (!wait_for(PQsocket(c.get()), POLLIN, deadline)) return timed_out();
      if (PQconsumeInput(c.get()) == 0) return not_delivered(pg_connection_error(c.get()));
    }
    PgResultPtr r(PQgetResult(c.get()));
    if (!r) break;
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK && failure.empty())
      failure = pg_statement_error(r.get(), c.get());
  }
  // false means no such backend: its statement and session have ended.
  if (!failure.empty()) return not_delivered(failure);
  return ok_status();
}

}  // namespace dovra::db
