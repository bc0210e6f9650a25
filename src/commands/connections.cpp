#include "commands/connections.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "commands/page_state.hpp"
#include "db/dispatch/connection_pool.hpp"
#include "lib/app.hpp"
#include "base/c_text.hpp"
#include "base/uuid.hpp"
#include "mqtt/mqtt_connection.hpp"
#include "mqtt/probe.hpp"
#include "ssh_tunnel/effective_config.hpp"

namespace dovra::commands {

Result<Json> connect(App& app, const Call& call) {
  const auto& config = call.args.config("config");
  if (auto s = models::refuse_nul_settings(config); !s) return std::move(s).take_error();
  // No lock is held while the tunnel or the database opens, however long.
  auto effective = ssh_tunnel::resolve_effective_config(config);
  if (!effective) return std::move(effective).take_error();
  auto pool = db::ConnectionPool::connect(effective->config);
  if (!pool) return std::move(pool).take_error();  // the tunnel closes with `effective`

  std::string id = new_uuid_v4();
  auto& state = app.state;
  {
    std::lock_guard lock(state.connections.mutex);
    if (from_current_page(app, call)) {
      state.connections.map.insert_or_assign(id, std::move(*pool));
      if (effective->tunnel) {
        // The one place besides disconnect where two maps are held: tunnels
        // inside connections, always in this order.
        std::lock_guard tunnels_lock(state.tunnels.mutex);
        state.tunnels.map.insert_or_assign(id, std::move(effective->tunnel));
      }
      return Json(id);
    }
  }
  // The page went while this connected: closed here, outside the lock, the
  // pool before the tunnel it runs through.
  pool->reset();
  effective->tunnel.reset();
  return err(kPageGone);
}

Result<Json> test_connection(App& app, const Call& call) {
  const auto& config = call.args.config("config");
  if (config.db_type == "mqtt") {
    // The broker's own checks name the identifier and the credentials.
    if (auto s = refuse_nul(config.host, "host"); !s) return std::move(s).take_error();
    std::set<std::string> live_client_ids;
    {
      std::lock_guard lock(app.state.mqtt.mutex);
      for (const auto& [id, conn] : app.state.mqtt.map) live_client_ids.insert(conn->client_id());
    }
    auto probed = mqtt::test_connection(config, live_client_ids);
    if (!probed) return std::move(probed).take_error();
    return Json(nullptr);
  }
  if (auto s = models::refuse_nul_settings(config); !s) return std::move(s).take_error();
  auto effective = ssh_tunnel::resolve_effective_config(config);
  if (!effective) return std::move(effective).take_error();
  auto pool = db::ConnectionPool::connect(effective->config);
  if (!pool) return std::move(pool).take_error();
  Status tested = (*pool)->run_test_statement();
  // The pool closes before the tunnel it may run through.
  pool->reset();
  effective->tunnel.reset();
  if (!tested) return std::move(tested).take_error();
  return Json(nullptr);
}

Result<Json> disconnect(App& app, const Call& call) {
  const auto& id = call.args.text("connectionId");
  auto& state = app.state;
  std::shared_ptr<db::ConnectionPool> pool;
  std::shared_ptr<ssh_tunnel::SshTunnel> tunnel;
  {
    std::lock_guard lock(state.connections.mutex);
    if (auto it = state.connections.map.find(id); it != state.connections.map.end()) {
      pool = std::move(it->second);
      state.connections.map.erase(it);
    }
    std::lock_guard tunnels_lock(state.tunnels.mutex);
    if (auto it = state.tunnels.map.find(id); it != state.tunnels.map.end()) {
      tunnel = std::move(it->second);
      state.tunnels.map.erase(it);
    }
  }
  // Closed outside the locks (closing takes server round trips), the pool
  // before the tunnel it may run through. A running query or an open
  // transaction keeps its own reference and goes on.
  pool.reset();
  tunnel.reset();
  return Json(nullptr);
}

Result<Json> connect_demo(App& app, const Call& call) {
  auto& connections = app.state.connections;
  // Held while the demo is built (local work only), so that two calls at the
  // same moment build one demo.
  std::lock_guard lock(connections.mutex);
  if (!from_current_page(app, call)) return err(kPageGone);
  for (const auto& [id, pool] : connections.map) {
    if (pool->is_demo()) return Json::array({id, pool->config()});
  }
  auto demo = db::ConnectionPool::create_demo();
  if (!demo) return std::move(demo).take_error();
  std::string id = new_uuid_v4();
  Json answer = Json::array({id, (*demo)->config()});
  connections.map.insert_or_assign(id, std::move(*demo));
  return answer;
}

}  // namespace dovra::commands
