#include "commands/mongo.hpp"

#include <memory>
#include <variant>

#include "db/dispatch/connection_pool.hpp"
#include "db/mongo/mongo_edit.hpp"
#include "lib/app.hpp"

namespace dovra::commands {

namespace {

// The map's lock is held only for the lookup: the edit runs on our own
// reference to the client, so a slow server never holds up other commands.
Result<std::shared_ptr<db::MongoClient>> find_mongo(App& app, const Call& call) {
  auto pool = app.state.connections.get(call.args.text("connectionId"));
  if (!pool) return err("Connection not found");
  const auto* mongo = std::get_if<db::ConnectionPool::Mongo>(&(*pool)->handle());
  if (mongo == nullptr) return err("Not a MongoDB connection");
  return mongo->client;
}

}  // namespace

Result<Json> mongo_update_field(App& app, const Call& call) {
  auto client = find_mongo(app, call);
  if (!client) return std::move(client).take_error();
  const auto& a = call.args;
  auto updated = db::mongo_update_field(**client, a.text("database"), a.text("collection"),
                                        a.text("idJson"), a.text("field"), a.text("valueJson"));
  if (!updated) return std::move(updated).take_error();
  // The documents matched, 0 or 1: the page warns when the row it edited
  // is no longer there.
  return Json(*updated);
}

Result<Json> mongo_delete_documents(App& app, const Call& call) {
  auto client = find_mongo(app, call);
  if (!client) return std::move(client).take_error();
  const auto& a = call.args;
  auto deleted = db::mongo_delete_documents(**client, a.text("database"), a.text("collection"),
                                            a.text_list("idJsons"));
  if (!deleted) return std::move(deleted).take_error();
  return Json(*deleted);
}

}  // namespace dovra::commands
