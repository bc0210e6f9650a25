#include "commands/schema.hpp"

#include <memory>

#include "db/dispatch/connection_pool.hpp"
#include "commands/streamed_answer.hpp"
#include "db/dispatch/schema_listing.hpp"
#include "db/dispatch/table_page.hpp"
#include "lib/app.hpp"

namespace dovra::commands {

namespace {

// The map's lock is held only for the lookup: the work runs on our own
// reference, so one slow or unreachable server never holds up commands on
// other connections, and a disconnect meanwhile closes the pool only when
// this call lets go of it.
Result<std::shared_ptr<db::ConnectionPool>> find_connection(App& app, const Call& call) {
  auto pool = app.state.connections.get(call.args.text("connectionId"));
  if (!pool) return err("Connection not found");
  return std::move(*pool);
}

template <class T>
Result<Json> answer(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return Json(std::move(*r));
}

}  // namespace

Result<Json> get_databases(App& app, const Call& call) {
  auto pool = find_connection(app, call);
  if (!pool) return std::move(pool).take_error();
  return answer(db::get_databases(**pool));
}

Result<Json> get_tables(App& app, const Call& call) {
  auto pool = find_connection(app, call);
  if (!pool) return std::move(pool).take_error();
  return answer(db::get_tables(**pool, call.args.text("database")));
}

Result<Json> get_columns(App& app, const Call& call) {
  auto pool = find_connection(app, call);
  if (!pool) return std::move(pool).take_error();
  return answer(db::get_columns(**pool, call.args.text("database"), call.args.text("table")));
}

Result<Json> get_primary_keys(App& app, const Call& call) {
  auto pool = find_connection(app, call);
  if (!pool) return std::move(pool).take_error();
  return answer(db::get_primary_keys(**pool, call.args.text("database"), call.args.text("table")));
}

Result<Json> get_table_data(App& app, const Call& call) {
  auto pool = find_connection(app, call);
  if (!pool) return std::move(pool).take_error();
  const auto& a = call.args;
  auto page = db::get_table_data(**pool, a.text("database"), a.text("table"), a.integer("page"),
                                 a.integer("pageSize"), a.optional_text("sortCol"),
                                 a.optional_text("sortDir"));
  if (!page) return std::move(page).take_error();
  // Written by the answer writer of query results: a cell it alone can write
  // (an exact number) reads the same in a table page as in a query.
  db::AnswerTextSink answer(call.responder, db::AnswerTextSink::kWholePiece);
  db::write_result(answer, std::move(*page));
  return send_streamed(call, answer);
}

}  // namespace dovra::commands
