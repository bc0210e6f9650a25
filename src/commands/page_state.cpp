#include "commands/page_state.hpp"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "db/dispatch/connection_pool.hpp"
#include "db/row_sink.hpp"
#include "db/dispatch/transaction.hpp"
#include "lib/app.hpp"
#include "mqtt/mqtt_connection.hpp"
#include "ssh_tunnel/ssh_tunnel.hpp"

namespace dovra::commands {

class PageState {
 public:
  std::map<std::string, std::shared_ptr<db::ConnectionPool>> connections;
  std::map<std::string, std::shared_ptr<ssh_tunnel::SshTunnel>> tunnels;
  std::map<std::string, std::shared_ptr<db::Transaction>> transactions;
  std::map<std::string, std::shared_ptr<mqtt::MqttConnection>> mqtt;
  std::vector<std::shared_ptr<AbortHandle>> queries;
};

namespace {

template <class V>
std::map<std::string, V> take_all(GuardedMap<V>& m) {
  std::lock_guard lock(m.mutex);
  return std::exchange(m.map, {});
}

}  // namespace

std::shared_ptr<PageState> take_page_state(App& app) {
  auto& state = app.state;
  // First: a call of the old page that adds an entry after this sees that
  // its page is gone (it checks under the lock of the map it adds to).
  state.page_generation.fetch_add(1);
  auto page = std::make_shared<PageState>();
  {
    // The lock order of connect and disconnect: tunnels inside connections.
    std::lock_guard lock(state.connections.mutex);
    std::lock_guard tunnels_lock(state.tunnels.mutex);
    page->connections = std::exchange(state.connections.map, {});
    page->tunnels = std::exchange(state.tunnels.map, {});
  }
  page->transactions = take_all(state.tx_store.transactions);
  page->mqtt = take_all(state.mqtt);
  page->queries = state.running_queries.take_all();
  return page;
}

void close_page_state(PageState& page) {
  // A cancel may wait on its server up to its bound (one that stopped
  // answering, say): all at once, so the page's leftovers wait one bound,
  // not one per query.
  std::vector<std::thread> cancels;
  for (auto& query : page.queries) cancels.emplace_back([query] { (void)query->abort(); });
  for (auto& cancel : cancels) cancel.join();
  page.queries.clear();
  for (auto& [id, tx] : page.transactions) {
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
  page.transactions.clear();
  for (auto& [id, conn] : page.mqtt) conn->disconnect();
  page.mqtt.clear();
  // Pools before the tunnels they may run through.
  page.connections.clear();
  page.tunnels.clear();
}

void forget_page_state(App& app) {
  auto page = take_page_state(app);
  close_page_state(*page);
}

bool from_current_page(App& app, const Call& call) {
  return call.page_generation == app.state.page_generation.load();
}

}  // namespace dovra::commands
