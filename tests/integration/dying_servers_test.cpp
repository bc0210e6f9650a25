// Servers that die or vanish under a running call: the call ends with an
// error (the time it took is printed), the process and the connection go on.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "db/mysql/mysql_connection.hpp"
#include "db/postgres/pg_connection.hpp"
#include "db/redis/redis_connection.hpp"
#include "base/uuid.hpp"
#include "models/connection_config.hpp"
#include "nosql_test_support.hpp"
#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using namespace testing::sql;
using Clock = std::chrono::steady_clock;
using Kind = ScratchDatabase::Kind;

bool eventually(const std::function<bool()>& f) {
  const auto until = Clock::now() + 20s;
  while (Clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return f();
}

long long ms_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// The server ends the session running the query (an administrator, a
// restart, an out-of-memory kill): the query answers with the server's
// error, and the next query gets a fresh connection.
TEST(DyingServers, AKilledBackendEndsItsQueryAndTheConnectionGoesOn) {
  for (Kind kind : {Kind::Postgres, Kind::MySql}) {
    const bool pg = kind == Kind::Postgres;
    TestApp t;
    ScratchDatabase db(kind);
    auto id = connect(t.app, pg ? pg_config(db.name()) : mysql_config(db.name()));
    auto watcher = connect(t.app, pg ? pg_config(db.name()) : mysql_config(db.name()));
    const std::string marker = unique_name("victim");
    auto pending = testing::call_async(
        t.app, "execute_query",
        {{"connectionId", id},
         {"database", db.name()},
         {"query", (pg ? "SELECT pg_sleep(60) AS " : "SELECT SLEEP(60) AS ") + marker},
         {"queryId", new_uuid_v4()}});
    const std::string find =
        pg ? "SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND query LIKE '%" +
                 marker + "%'"
           : "SELECT ID FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND "
             "INFO LIKE '%" + marker + "%'";
    Json rows;
    ASSERT_TRUE(eventually([&] {
      rows = must_query(t.app, watcher, db.name(), find)["rows"];
      return rows.size() == 1;
    })) << "the query never reached the server";
    const std::string victim = to_compact(rows[0][0]);
    const auto t0 = Clock::now();
    must_query(t.app, watcher, db.name(),
               pg ? "SELECT pg_terminate_backend(" + victim + ")" : "KILL " + victim);
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready) << "no answer after the kill";
    std::cout << (pg ? "PostgreSQL" : "MySQL") << ": killed backend answered after "
              << ms_since(t0) << " ms\n";
    auto a = pending.get();
    EXPECT_FALSE(a.ok);
    EXPECT_FALSE(a.text.empty());
    EXPECT_NE(a.text, "Query cancelled");
    EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT 1 AS one")["rows"], Json::parse("[[1]]"));
  }
}

// Probes on every database connection, so that a peer that vanished (a
// frozen host, a dropped network, which loopback cannot stage) ends a call
// within about a minute rather than the system's hours.
TEST(DyingServers, EveryDatabaseConnectionProbesItsPeer) {
  auto check = [](int fd, const char* what) {
    int on = 0, idle = 0, count = 0;
    unsigned int user_timeout = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0) << what;
    EXPECT_EQ(on, 1) << what;
    len = sizeof idle;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &len);
    len = sizeof count;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, &len);
    len = sizeof user_timeout;
    getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, &len);
    EXPECT_LE(idle, 30) << what;
    EXPECT_GE(count, 1) << what;
    EXPECT_GT(user_timeout, 0u) << what;
    EXPECT_LE(user_timeout, 60'000u) << what;
  };
  const auto pg_server = postgres();
  auto pg_cfg = models::read_connection_config(pg_config(pg_server.database)).value();
  auto pg = db::pg_connect(pg_cfg, pg_server.database);
  ASSERT_TRUE(pg.ok()) << pg.error();
  check(PQsocket((*pg)->get()), "PostgreSQL");

  const auto my_server = mysql();
  auto my_cfg = models::read_connection_config(mysql_config(my_server.database)).value();
  auto my = db::mysql_connect(my_cfg, my_server.database);
  ASSERT_TRUE(my.ok()) << my.error();
  check(static_cast<int>(mysql_get_socket((*my)->get())), "MySQL");

  auto redis = db::redis_connection(testing::nosql::redis_config(), 0);
  ASSERT_TRUE(redis.ok()) << redis.error();
  check((*redis)->fd(), "Redis");
}

}  // namespace
}  // namespace dovra
