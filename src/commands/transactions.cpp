#include "commands/transactions.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/page_state.hpp"
#include "commands/streamed_answer.hpp"
#include "db/dispatch/connection_pool.hpp"
#include "db/dispatch/transaction.hpp"
#include "db/leading_word.hpp"
#include "db/mysql/mysql_transaction_state.hpp"
#include "lib/app.hpp"
#include "base/uuid.hpp"

namespace dovra::commands {

namespace {

constexpr const char* kTransactionNotFound = "Transaction not found";
// Put before the server's text when the server ended the transaction itself.
// The page leaves transaction mode on answers that begin so, as on
// db::kCommitRolledBack.
constexpr const char* kServerRolledBack = "Transaction rolled back: ";
// Why, when the transaction's session is gone.
constexpr const char* kConnectionLost =
    "the connection to the server was lost; the transaction was rolled back by the server";

// The answer of a failed statement, COMMIT or ROLLBACK after which the
// server holds no transaction (`state` is not Open): it says the transaction
// is over, so the page leaves transaction mode, and why.
std::string ended_by_failure(db::ServerTransaction state, const std::string& error) {
  if (state == db::ServerTransaction::Lost) return std::string(kServerRolledBack) + kConnectionLost;
  return kServerRolledBack + error;
}

// The answer of a statement whose session ended before its answer came,
// when it may have stored the work: a COMMIT (or END) or PostgreSQL's
// PREPARE TRANSACTION may have reached the server, and so may a MySQL
// statement before which the server commits the work (or a procedure).
// Nothing for the others: the server rolled the transaction back.
// PostgreSQL nests block comments.
std::optional<std::string> outcome_unknown(std::string_view sql, const db::ConnectionPool& pool) {
  const bool postgres = std::holds_alternative<db::ConnectionPool::Postgres>(pool.handle());
  const auto words = db::leading_words(sql, 2, postgres);
  if (words.empty()) return std::nullopt;
  if (words[0] == "commit" || words[0] == "end") return db::kCommitOutcomeUnknown;
  if (postgres && words[0] == "prepare" && words.size() > 1 && words[1] == "transaction")
    return db::kCommitOutcomeUnknown;
  if (std::holds_alternative<db::ConnectionPool::MySql>(pool.handle()) &&
      db::mysql_work_if_failure_ended(sql))
    return "Transaction ended: the connection to the server was lost during a statement that "
           "commits the work so far or runs a procedure; the transaction may or may not have "
           "been committed";
  return std::nullopt;
}

// Takes the entry out of the store, unless it was replaced meanwhile. Called
// without the transaction's lock: the two locks are never held together.
void forget(App& app, const std::string& id, const std::shared_ptr<db::Transaction>& tx) {
  auto& store = app.state.tx_store.transactions;
  std::lock_guard lock(store.mutex);
  if (auto it = store.map.find(id); it != store.map.end() && it->second == tx) store.map.erase(it);
}

// COMMIT or ROLLBACK. A successful one ends the transaction, and so does a
// failure after which the server holds none: a COMMIT it answered with a
// rollback or refused (a deferred constraint, a serialization failure), a
// COMMIT whose answer never came, a session that is gone (nothing could
// ever end it otherwise). After any other failure the same id can be tried
// again or rolled back.
Result<Json> finish(App& app, const Call& call, bool commit) {
  const auto& id = call.args.text("transactionId");
  auto tx = app.state.tx_store.transactions.get(id);
  if (!tx) return err(kTransactionNotFound);
  std::shared_ptr<db::ConnectionPool> ended;
  db::AnswerTextSink answer;
  Status ran = ok_status();
  // A statement of the transaction still running (stuck on a lock, say)
  // would hold the transaction until it ends: stop it first.
  if (!commit) (*tx)->stop_statements();
  {
    std::lock_guard lock((*tx)->mutex);
    if (!(*tx)->pool) return err(kTransactionNotFound);
    ran = commit ? (*tx)->pool->commit(answer) : (*tx)->pool->rollback(answer);
    if (!ran && ran.error() != db::kCommitRolledBack && ran.error() != db::kCommitOutcomeUnknown) {
      const auto state = (*tx)->pool->transaction_after_failure();
      if (state == db::ServerTransaction::Open) return std::move(ran).take_error();
      ran = err(ended_by_failure(state, ran.error()));
    }
    ended = std::move((*tx)->pool);
  }
  forget(app, id, *tx);
  ended.reset();  // closes the transaction's connection
  if (!ran) return std::move(ran).take_error();
  return send_streamed(call, answer);
}

}  // namespace

Result<Json> begin_transaction(App& app, const Call& call) {
  auto pool = app.state.connections.get(call.args.text("connectionId"));
  if (!pool) return err("Connection not found");
  // No lock is held while connecting and running BEGIN.
  auto single = (*pool)->connect_single(call.args.text("database"));
  pool->reset();
  if (!single) return std::move(single).take_error();
  auto begun = (*single)->execute_raw("BEGIN");
  if (!begun) return std::move(begun).take_error();
  std::string id = new_uuid_v4();
  auto& transactions = app.state.tx_store.transactions;
  {
    std::lock_guard lock(transactions.mutex);
    if (from_current_page(app, call)) {
      transactions.map.insert_or_assign(id, std::make_shared<db::Transaction>(std::move(*single)));
      return Json(id);
    }
  }
  // The page went while this began: the connection closes here, and the
  // server rolls back the empty transaction with it.
  single->reset();
  return err(kPageGone);
}

Result<Json> execute_in_transaction(App& app, const Call& call) {
  const auto& id = call.args.text("transactionId");
  auto tx = app.state.tx_store.transactions.get(id);
  if (!tx) return err(kTransactionNotFound);
  // Registered before waiting for the transaction, so a rollback also stops
  // a statement still waiting behind another.
  auto handle = std::make_shared<AbortHandle>(call.responder);
  (*tx)->add_statement(handle);
  struct Unregister {
    db::Transaction& tx;
    const AbortHandle* handle;
    ~Unregister() { tx.remove_statement(handle); }
  } unregister{**tx, handle.get()};
  db::AnswerTextSink answer;
  std::shared_ptr<db::ConnectionPool> ended;
  Status ran = ok_status();
  auto state = db::ServerTransaction::Open;
  std::optional<std::string> unknown;
  {
    std::lock_guard lock((*tx)->mutex);
    if (handle->cancelled()) return err(kQueryCancelled);
    if (!(*tx)->pool) return err(kTransactionNotFound);
    ran = (*tx)->pool->execute_raw(call.args.text("query"), answer, handle.get(),
                                   db::SessionUse::Transaction);
    if (handle->cancelled()) return err(kQueryCancelled);
    // Over at the server: over here too, or the page would stay in a
    // transaction that no longer holds its statements. The engine says so
    // with the answer when the text ended it, also before a statement that
    // then failed; after any other failure the server's state tells. A
    // transaction the same text began is not taken up: closing the
    // connection rolls it back.
    if (answer.ended_transaction()) {
      ended = std::move((*tx)->pool);
    } else if (!ran) {
      state = (*tx)->pool->transaction_after_failure();
      if (state == db::ServerTransaction::Lost)
        unknown = outcome_unknown(call.args.text("query"), *(*tx)->pool);
      if (state != db::ServerTransaction::Open) ended = std::move((*tx)->pool);
    }
  }
  if (ended) {
    forget(app, id, *tx);
    ended.reset();
  }
  if (ran) return send_streamed(call, answer);
  if (state == db::ServerTransaction::Open) return std::move(ran).take_error();
  if (unknown) return err(std::move(*unknown));
  return err(ended_by_failure(state, ran.error()));
}

Result<Json> commit_transaction(App& app, const Call& call) {
  return finish(app, call, true);
}

Result<Json> rollback_transaction(App& app, const Call& call) {
  return finish(app, call, false);
}

}  // namespace dovra::commands
