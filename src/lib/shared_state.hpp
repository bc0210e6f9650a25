#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib/abort_handle.hpp"
#include "lib/guarded_map.hpp"
#include "lib/running_queries.hpp"

namespace dovra::db {
class ConnectionPool;
struct Transaction;
}  // namespace dovra::db
namespace dovra::ssh_tunnel {
class SshTunnel;
}
namespace dovra::mqtt {
class MqttConnection;
}

namespace dovra {

// Values are shared pointers: a copy of a pool shares its connections, and a
// running query keeps its own copy so that disconnect does not stop it.
using ConnectionMap = GuardedMap<std::shared_ptr<db::ConnectionPool>>;
using TunnelMap = GuardedMap<std::shared_ptr<ssh_tunnel::SshTunnel>>;
using MqttConnectionMap = GuardedMap<std::shared_ptr<mqtt::MqttConnection>>;

// Each open transaction owns a dedicated one-connection pool and a lock of
// its own (db/dispatch/transaction.hpp): the store's lock only finds and removes
// entries, so two open transactions never wait for each other.
struct TransactionStore {
  GuardedMap<std::shared_ptr<db::Transaction>> transactions;
};

// The five shared objects, created empty at start and alive until the process
// ends. Lock order: `tunnels` may be taken while `connections` is held
// (connect, disconnect); no other lock is ever taken while another is held.
struct SharedState {
  ConnectionMap connections;
  TransactionStore tx_store;
  RunningQueries running_queries;
  TunnelMap tunnels;
  MqttConnectionMap mqtt;
  // The window's current page, counted from 0. Calls carry the number of the
  // page that made them. A page that goes (replaced, or its process ended)
  // moves this on before what it opened is taken out of the maps, and a call
  // that adds an entry checks it under that map's lock: a call of the old
  // page still running then closes what it made instead of adding it.
  std::atomic<std::uint64_t> page_generation{0};
};

}  // namespace dovra
