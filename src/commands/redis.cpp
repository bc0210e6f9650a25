/*
 * Edits Redis data for the page: one handler updates a field, the other deletes keys. Both first
 * call find_redis to turn the connectionId into stored settings, then pass those settings to the
 * edit functions in db. An error from either step goes back to the caller; otherwise the edit's
 * result becomes the JSON answer.
 */
#include "commands/redis.hpp"

#include <memory>
#include <variant>

#include "db/dispatch/connection_pool.hpp"
#include "db/redis/redis_edit.hpp"
#include "lib/app.hpp"

namespace dovra::commands {

namespace {

// The map's lock is held only for the lookup; the edit opens a connection
// of its own from the kept settings.
Result<models::ConnectionConfig> find_redis(App& app, const Call& call) {
  auto pool = app.state.connections.get(call.args.text("connectionId"));
  if (!pool) return err("Connection not found");
  if (!std::holds_alternative<db::ConnectionPool::Redis>((*pool)->handle()))
    return err("Not a Redis connection");
  // Returned by value, so the edit needs neither the pool nor its map entry, and a disconnect
  // meanwhile leaves these settings intact.
  return (*pool)->config();
}

}  // namespace

Result<Json> redis_update_field(App& app, const Call& call) {
  auto config = find_redis(app, call);
  if (!config) return std::move(config).take_error();
  const auto& a = call.args;
  auto updated = db::redis_update_field(*config, a.text("database"), a.text("key"), a.text("field"),
                                        a.text("valueJson"));
  if (!updated) return std::move(updated).take_error();
  return Json(*updated);
}

Result<Json> redis_delete_keys(App& app, const Call& call) {
  auto config = find_redis(app, call);
  if (!config) return std::move(config).take_error();
  auto deleted =
      db::redis_delete_keys(*config, call.args.text("database"), call.args.text_list("keys"));
  if (!deleted) return std::move(deleted).take_error();
  return Json(*deleted);
}

}  // namespace dovra::commands
