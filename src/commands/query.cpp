#include "commands/query.hpp"

#include <memory>

#include "commands/page_state.hpp"
#include "commands/streamed_answer.hpp"
#include "db/dispatch/connection_pool.hpp"
#include "lib/app.hpp"

namespace dovra::commands {

Result<Json> execute_query(App& app, const Call& call) {
  const auto& connection_id = call.args.text("connectionId");
  const auto& database = call.args.text("database");
  const auto& query = call.args.text("query");
  const auto& query_id = call.args.text("queryId");

  // Our own reference: disconnect does not stop the query.
  auto pool = app.state.connections.get(connection_id);
  if (!pool) return err("Connection not found");

  auto handle = std::make_shared<AbortHandle>(call.responder);
  // A cancel that came first aborts the handle here, and the engine then
  // never starts the statement.
  app.state.running_queries.add(query_id, handle);
  // A page that went before the query was registered has cancelled all it
  // knew of; this one is stopped here instead.
  if (!from_current_page(app, call)) handle->abort();
  db::AnswerTextSink answer(call.responder);
  // Rows nobody reads any more hold the connection (and on SQLite its read
  // lock) for nothing: the statement stops at the server.
  answer.when_unwanted([&handle] { (void)handle->abort(); });
  Status ran = (*pool)->execute_query_in(database, query, handle.get(), answer);
  app.state.running_queries.remove(query_id, handle.get());

  if (handle->cancelled()) return err(kQueryCancelled);
  if (!ran) return std::move(ran).take_error();
  return send_streamed(call, answer);
}

Result<Json> cancel_query(App& app, const Call& call) {
  // The map's lock is not held while the engine is interrupted. The query is
  // answered "Query cancelled" at once; this answer says whether the server
  // was reached, within the engine's bound.
  Status stopped = app.state.running_queries.cancel(call.args.text("queryId"));
  if (!stopped) return std::move(stopped).take_error();
  return Json(nullptr);
}

}  // namespace dovra::commands
