#include "commands/page_state.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "db/dispatch/connection_pool.hpp"
#include "db/row_sink.hpp"
#include "db/dispatch/transaction.hpp"
#include "lib/app.hpp"
#include "mqtt/mqtt_connection.hpp"
#include "ssh_tunnel/ssh_tunnel.hpp"

namespace dovra::commands {

class PageLeftovers {
 public:
  std::map<std::string, std::shared_ptr<db::ConnectionPool>> connections;
  std::map<std::string, std::shared_ptr<ssh_tunnel::SshTunnel>> tunnels;
  std::map<std::string, std::shared_ptr<db::Transaction>> transactions;
  std::map<std::string, std::shared_ptr<mqtt::MqttConnection>> mqtt;
};

namespace {

template <class V>
std::map<std::string, V> take_all(GuardedMap<V>& m) {
  std::lock_guard lock(m.mutex);
  return std::exchange(m.map, {});
}

}  // namespace

std::shared_ptr<PageLeftovers> take_page_state(App& app) {
  auto& state = app.state;
  auto left = std::make_shared<PageLeftovers>();
  {
    // The lock order of connect and disconnect: tunnels inside connections.
    std::lock_guard lock(state.connections.mutex);
    std::lock_guard tunnels_lock(state.tunnels.mutex);
    left->connections = std::exchange(state.connections.map, {});
    left->tunnels = std::exchange(state.tunnels.map, {});
  }
  left->transactions = take_all(state.tx_store.transactions);
  left->mqtt = take_all(state.mqtt);
  state.running_queries.cancel_all();
  return left;
}

void close_page_leftovers(PageLeftovers& left) {
  for (auto& [id, tx] : left.transactions) {
    // A statement stuck on a lock would hold the rollback behind it.
    tx->stop_statements();
    std::shared_ptr<db::ConnectionPool> ended;
    {
      std::lock_guard lock(tx->mutex);
      if (!tx->pool) continue;
      db::AnswerTextSink ignored;
      // A failed rollback still ends the transaction: its connection closes
      // below, and the server rolls back what a closed session left open.
      (void)tx->pool->rollback(ignored);
      ended = std::move(tx->pool);
    }
  }
  left.transactions.clear();
  for (auto& [id, conn] : left.mqtt) conn->disconnect();
  left.mqtt.clear();
  // Pools before the tunnels they may run through.
  left.connections.clear();
  left.tunnels.clear();
}

void forget_page_state(App& app) {
  auto left = take_page_state(app);
  close_page_leftovers(*left);
}

}  // namespace dovra::commands
