#include "db/postgres/pg_execute.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <poll.h>

#include "db/cell_text.hpp"
#include "db/postgres/pg_cell.hpp"
#include "db/postgres/pg_error.hpp"
#include "db/leading_word.hpp"
#include "db/scoped_interrupt.hpp"
#include "db/transaction_end.hpp"
#include "base/c_text.hpp"

namespace dovra::db {

namespace {

// ROLLBACK TO SAVEPOINT answers with the tag of a ROLLBACK and keeps the
// transaction.
bool rolls_back_to_savepoint(std::string_view sql) {
  const auto words = leading_words(sql, 3, true);
  const std::size_t to = words.size() > 1 && (words[1] == "work" || words[1] == "transaction") ? 2 : 1;
  return words.size() > to && words[to] == "to";
}

// How a statement of a transaction tab that succeeded ended the tab's
// transaction, if it did, by its command tag: a COMMIT the server answered
// with ROLLBACK (the transaction had failed) says so. AND CHAIN leaves the
// session in another transaction at once. Any other statement after which
// the session holds none (PREPARE TRANSACTION) has handed the work on.
std::optional<TransactionEnd> tab_transaction_end(bool open, std::string_view sql,
                                                  std::string_view tag) {
  TransactionEnd end{.began_another = open};
  if (tag == "COMMIT") end.work = EndedWork::Committed;
  else if (tag == "ROLLBACK" && !rolls_back_to_savepoint(sql)) end.work = EndedWork::RolledBack;
  else if (open) return std::nullopt;
  return end;
}

// What the session holds after a statement (`sql`, answered with command
// tag `tag`), by `use` (see SessionUse): the text to say with its answer,
// if any. A lost connection says nothing here: its server ended the
// transaction with it.
std::optional<std::string> after_statement(PgPool::Lease& lease, SessionUse use,
                                           std::string_view sql, std::string_view tag) {
  PgConnection& conn = *lease;
  PGconn* c = conn.get();
  if (use == SessionUse::Internal || PQstatus(c) != CONNECTION_OK) return std::nullopt;
  // Known from the last reply: no round trip.
  const bool open = PQtransactionStatus(c) != PQTRANS_IDLE;
  if (use == SessionUse::Transaction) {
    if (auto end = tab_transaction_end(open, sql, tag)) return ended_notice(*end);
    return std::nullopt;
  }
  conn.reset_before_reuse();
  if (!open) return std::nullopt;
  PgResultPtr r(PQexec(c, "ROLLBACK"));
  // Closing the connection ends the transaction as well.
  if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) lease.discard();
  return kLeftOpenRolledBack;
}

// Whether the server has ended this idle session: it sends its reason and
// closes, which reads without waiting find. Nothing else comes unasked but
// notices and notifications, so a few reads see the end if there is one.
bool ended_while_idle(PGconn* c) {
  for (int i = 0; i < 8 && PQstatus(c) == CONNECTION_OK; ++i) {
    pollfd p{PQsocket(c), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    if (PQconsumeInput(c) == 0) break;
  }
  return PQstatus(c) != CONNECTION_OK;
}

// An error text with what happened to a transaction the statement left open.
std::string with_notice(std::string error, const std::optional<std::string>& notice) {
  if (notice) error += "\n" + *notice;
  return error;
}

// Runs `sql` as one unnamed prepared statement without parameters (the
// extended protocol accepts exactly one statement). The connection goes back
// to the pool before the caller maps the rows.
Result<PgResultPtr> run(PgPool& pool, const std::string& sql, AbortHandle* abort,
                        SessionUse use = SessionUse::Internal,
                        std::optional<std::string>* notice = nullptr) {
  // libpq sends the text up to its first NUL: the rest would silently not run.
  if (auto s = refuse_nul(sql, "query"); !s) return std::move(s).take_error();
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  PgConnection& conn = **lease;
  ScopedInterrupt interrupt(abort, [&conn] { return conn.cancel(); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  PgResultPtr r(PQexecParams(conn.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  interrupt.disarm();
  const auto said = after_statement(*lease, use, sql, r ? PQcmdStatus(r.get()) : "");
  if (notice != nullptr) *notice = said;
  switch (r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
    case PGRES_SINGLE_TUPLE:
      return r;
    case PGRES_COPY_IN:
    case PGRES_COPY_OUT:
    case PGRES_COPY_BOTH:
      // The connection waits for copy data that never comes: give it up.
      lease->discard();
      return err("COPY to or from the client is not supported here");
    default:
      break;
  }
  std::string e = pg_statement_error(r.get(), conn.get());
  if (PQstatus(conn.get()) != CONNECTION_OK) lease->discard();
  if (use == SessionUse::Pooled) e = with_notice(std::move(e), said);
  return err(std::move(e));
}

}  // namespace

Status execute_pg(PgPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                  AbortHandle* abort, SessionUse use) {
  if (auto s = refuse_nul(sql, "query"); !s) return std::move(s).take_error();
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  PgConnection& conn = **lease;
  PGconn* c = conn.get();
  ScopedInterrupt interrupt(abort, [&conn] { return conn.cancel(); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  // One statement (the extended protocol takes no more), its rows handed to
  // the sink as they arrive: libpq never holds a large result whole, and the
  // answer is written while the server still sends. The connection stays
  // leased (and cancellable) until the last row.
  if (PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    std::string e = pg_connection_error(c);
    if (PQstatus(c) != CONNECTION_OK) lease->discard();
    return err(std::move(e));
  }
  PQsetSingleRowMode(c);  // when refused, the rows come in one result: same loop
  std::optional<std::string> failure;
  std::vector<Oid> types;
  std::vector<Json> cells;
  std::uint64_t count = 0;
  std::string tag;
  while (PgResultPtr r{PQgetResult(c)}) {
    if (failure) continue;  // the rest of the answer is read and dropped
    PGresult* res = r.get();
    switch (PQresultStatus(res)) {
      case PGRES_SINGLE_TUPLE:
      case PGRES_TUPLES_OK: {
        const int nrows = PQntuples(res);
        if (nrows == 0) break;
        const int ncols = PQnfields(res);
        if (count == 0) {
          std::vector<std::string> names;
          for (int col = 0; col < ncols; ++col) {
            names.emplace_back(PQfname(res, col));
            types.push_back(PQftype(res, col));
          }
          sink.columns(std::move(names));
        }
        for (int i = 0; i < nrows; ++i) {
          cells.reserve(static_cast<std::size_t>(ncols));
          for (int col = 0; col < ncols; ++col) {
            if (PQgetisnull(res, i, col)) {
              cells.emplace_back(nullptr);
            } else {
              cells.push_back(pg_text_to_json(
                  types[static_cast<std::size_t>(col)],
                  std::string_view(PQgetvalue(res, i, col),
                                   static_cast<std::size_t>(PQgetlength(res, i, col)))));
            }
          }
          sink.row(cells);
          ++count;
        }
        break;
      }
      case PGRES_COMMAND_OK:
        tag = PQcmdStatus(res);
        break;
      case PGRES_EMPTY_QUERY:
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT:
      case PGRES_COPY_BOTH:
        // The connection waits for copy data that never comes: give it up.
        interrupt.disarm();
        lease->discard();
        return err("COPY to or from the client is not supported here");
      default:
        failure = pg_statement_error(res, c);
        break;
    }
  }
  interrupt.disarm();
  const auto ms = elapsed_ms(start);
  const auto said = after_statement(*lease, use, sql, tag);
  if (failure) {
    if (PQstatus(c) != CONNECTION_OK) lease->discard();
    if (use == SessionUse::Pooled) return err(with_notice(std::move(*failure), said));
    return err(std::move(*failure));
  }
  if (said) sink.transaction_ended(*said);
  sink.finish(count, ms);
  return ok_status();
}

Status execute_commit_pg(PgPool& pool, Clock::time_point start, RowSink& sink) {
  {
    auto lease = pool.acquire();
    if (!lease) return std::move(lease).take_error();
    PGconn* c = (**lease).get();
    // A session that the server ended while it sat idle (terminated, timed
    // out) never sees this COMMIT: it is known to be rolled back, and the
    // caller finds it lost.
    if (ended_while_idle(c)) return err(pg_connection_error(c));
  }
  auto r = run(pool, "COMMIT", nullptr);
  if (!r) {
    auto lease = pool.acquire();
    if (lease && PQstatus((**lease).get()) != CONNECTION_OK) return err(kCommitOutcomeUnknown);
    return std::move(r).take_error();
  }
  const auto ms = elapsed_ms(start);
  if (std::string_view(PQcmdStatus(r->get())) == "ROLLBACK") return err(kCommitRolledBack);
  sink.finish(0, ms);
  return ok_status();
}

Status execute_dml_pg(PgPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                      AbortHandle* abort, SessionUse use) {
  std::optional<std::string> said;
  auto r = run(pool, sql, abort, use, &said);
  if (!r) return std::move(r).take_error();
  const auto ms = elapsed_ms(start);
  if (said) sink.transaction_ended(*said);
  std::uint64_t n = 0;
  std::string_view tag = PQcmdTuples(r->get());
  // Statements that carry no count (CREATE TABLE) have an empty tag.
  if (auto [p, ec] = std::from_chars(tag.data(), tag.data() + tag.size(), n);
      ec != std::errc() || p != tag.data() + tag.size())
    n = 0;
  write_rows_affected(sink, n, ms);
  return ok_status();
}

}  // namespace dovra::db
