#include "db/mysql/mysql_execute.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <mysqld_error.h>

#include "db/cell_text.hpp"
#include "db/mysql/mysql_cell.hpp"
#include "db/mysql/mysql_transaction_state.hpp"
#include "db/scoped_interrupt.hpp"
#include "db/transaction_end.hpp"

namespace dovra::db {

namespace {

// One bound result column of a prepared statement.
struct Slot {
  enum Kind { Integer, Float, Bytes } kind = Bytes;
  MySqlColumn column;
  long long integer = 0;
  double real = 0;
  std::vector<char> bytes;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

Json slot_to_json(MYSQL_STMT* st, Slot& s, unsigned int index) {
  if (s.is_null) return nullptr;
  switch (s.kind) {
    case Slot::Integer:
      if (s.column.flags & UNSIGNED_FLAG) return static_cast<std::uint64_t>(s.integer);
      return static_cast<std::int64_t>(s.integer);
    case Slot::Float:
      if (std::isfinite(s.real)) return s.real;
      return std::isnan(s.real) ? "NaN" : (s.real > 0 ? "inf" : "-inf");
    case Slot::Bytes:
      break;
  }
  if (s.length > s.bytes.size()) {
    // Longer than the buffer: fetch this cell again, whole.
    std::vector<char> whole(s.length);
    MYSQL_BIND b{};
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = whole.data();
    b.buffer_length = whole.size();
    unsigned long len = 0;
    b.length = &len;
    if (mysql_stmt_fetch_column(st, &b, index, 0) != 0) return nullptr;
    return mysql_cell_to_json(
        s.column, std::string_view(whole.data(), std::min<std::size_t>(len, whole.size())));
  }
  return mysql_cell_to_json(s.column, std::string_view(s.bytes.data(), s.length));
}

// Drains further result sets (a CALL answers with several) so that the
// connection stays in step with its server.
void drain(MYSQL_STMT* st) {
  while (mysql_stmt_more_results(st) && mysql_stmt_next_result(st) == 0) {
    if (mysql_stmt_field_count(st) > 0) {
      mysql_stmt_store_result(st);
      mysql_stmt_free_result(st);
    }
  }
}

// What the session holds after a statement, by `use` (see SessionUse): the
// text to say with its answer, if any. The server's status flags come with
// every reply: reading them costs no round trip.
std::optional<std::string> after_statement(MySqlPool::Lease& lease, std::string_view sql,
                                           SessionUse use) {
  if (use == SessionUse::Internal) return std::nullopt;
  MYSQL* m = lease->get();
  unsigned int status = 0;
  if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return std::nullopt;
  const bool open = (status & SERVER_STATUS_IN_TRANS) != 0;
  if (use == SessionUse::Transaction) {
    const bool replaced = open && mysql_transaction_replaced(*lease);
    if (open && !replaced) return std::nullopt;
    return ended_notice({.work = mysql_ended_work(sql), .began_another = replaced});
  }
  lease->reset_before_reuse();
  if (!open) return std::nullopt;
  constexpr std::string_view kRollback = "ROLLBACK";
  // Closing the connection ends the transaction as well.
  if (mysql_real_query(m, kRollback.data(), kRollback.size()) != 0) lease.discard();
  return kLeftOpenRolledBack;
}

// The statement's error, and for a user's text outside a transaction what
// happened to a transaction it left open (the session is reset either way).
// In a transaction tab, a statement that commits implicitly or runs others
// may have ended the transaction before it failed: the server is asked, and
// the sink told. The server's state after other failures is left to the
// caller.
Error failed(MySqlPool::Lease& lease, std::string_view sql, std::string error, SessionUse use,
             RowSink& sink) {
  if (use == SessionUse::Pooled) {
    if (auto said = after_statement(lease, sql, use)) error += "\n" + *said;
  }
  if (use == SessionUse::Transaction) {
    const auto work = mysql_work_if_failure_ended(sql);
    if (work && mysql_transaction(lease) == ServerTransaction::Ended) {
      error = ended_error({.work = *work, .by_failure = true}, error);
      sink.transaction_ended(error);
    }
  }
  return err(std::move(error));
}

// The text protocol, for the few statements that the server cannot prepare.
// Still one statement per text: multi-statements are not enabled.
Status run_text(MySqlPool::Lease& lease, const std::string& sql, Clock::time_point start,
                bool fetch, RowSink& sink, AbortHandle* abort, SessionUse use) {
  MySqlConnection& conn = *lease;
  MYSQL* m = conn.get();
  ScopedInterrupt interrupt(abort, [&conn] { return conn.kill_query(); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    std::string e = mysql_error(m);
    if (mysql_connection_lost(mysql_errno(m))) {
      lease.discard();
      return err(std::move(e));
    }
    return failed(lease, sql, std::move(e), use, sink);
  }
  MySqlResPtr res(mysql_field_count(m) > 0 ? mysql_store_result(m) : nullptr);
  if (mysql_field_count(m) > 0 && !res) {
    std::string e = mysql_error(m);
    lease.discard();
    return err(std::move(e));
  }
  interrupt.disarm();
  const auto ms = elapsed_ms(start);
  const std::uint64_t affected = mysql_affected_rows(m);
  while (mysql_more_results(m) && mysql_next_result(m) == 0) {
    MySqlResPtr further(mysql_store_result(m));
  }
  if (auto said = after_statement(lease, sql, use)) sink.transaction_ended(*said);
  if (!fetch) {
    write_rows_affected(sink, affected, ms);
    return ok_status();
  }
  if (!res || mysql_num_rows(res.get()) == 0) {
    sink.finish(0, ms);
    return ok_status();
  }
  const unsigned int n = mysql_num_fields(res.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
  std::vector<MySqlColumn> cols;
  std::vector<std::string> names;
  for (unsigned int i = 0; i < n; ++i) {
    names.emplace_back(fields[i].name, fields[i].name_length);
    cols.push_back(mysql_column_of(fields[i]));
  }
  sink.columns(std::move(names));
  std::uint64_t count = 0;
  std::vector<Json> cells;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    unsigned long* lengths = mysql_fetch_lengths(res.get());
    cells.reserve(n);
    for (unsigned int i = 0; i < n; ++i) {
      if (row[i] == nullptr) {
        cells.emplace_back(nullptr);
        continue;
      }
      cells.push_back(mysql_text_cell_to_json(cols[i], std::string_view(row[i], lengths[i])));
    }
    sink.row(cells);
    ++count;
  }
  sink.finish(count, ms);
  return ok_status();
}

// Runs `sql` as one prepared statement without parameters.
Status run(MySqlPool& pool, const std::string& sql, Clock::time_point start, bool fetch,
           RowSink& sink, AbortHandle* abort, SessionUse use) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  MySqlConnection& conn = **lease;
  MYSQL* m = conn.get();
  MySqlStmtPtr st(mysql_stmt_init(m));
  if (!st) return err(mysql_error(m));
  auto fail = [&](MYSQL_STMT* s) -> Error {
    std::string e = mysql_stmt_error(s);
    if (mysql_connection_lost(mysql_stmt_errno(s))) {
      lease->discard();
      return err(std::move(e));
    }
    // The statement is closed first: the connection may then run more.
    st.reset();
    return failed(*lease, sql, std::move(e), use, sink);
  };

  ScopedInterrupt interrupt(abort, [&conn] { return conn.kill_query(); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  if (mysql_stmt_prepare(st.get(), sql.data(), sql.size()) != 0) {
    if (mysql_stmt_errno(st.get()) == ER_UNSUPPORTED_PS) {
      st.reset();
      interrupt.disarm();
      return run_text(*lease, sql, start, fetch, sink, abort, use);
    }
    return fail(st.get());
  }
  my_bool update_max_length = 1;
  mysql_stmt_attr_set(st.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_execute(st.get()) != 0) return fail(st.get());
  MySqlResPtr meta(mysql_stmt_result_metadata(st.get()));
  if (meta && mysql_stmt_store_result(st.get()) != 0) return fail(st.get());
  interrupt.disarm();
  const auto ms = elapsed_ms(start);

  if (!fetch) {
    const std::uint64_t n = mysql_stmt_affected_rows(st.get());
    drain(st.get());
    if (auto said = after_statement(*lease, sql, use)) sink.transaction_ended(*said);
    write_rows_affected(sink, n, ms);
    return ok_status();
  }
  if (!meta || mysql_stmt_num_rows(st.get()) == 0) {
    drain(st.get());
    if (auto said = after_statement(*lease, sql, use)) sink.transaction_ended(*said);
    sink.finish(0, ms);
    return ok_status();
  }

  const unsigned int n = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  std::vector<Slot> slots(n);
  std::vector<MYSQL_BIND> binds(n);
  std::vector<std::string> names;
  for (unsigned int i = 0; i < n; ++i) {
    Slot& s = slots[i];
    s.column = mysql_column_of(fields[i]);
    names.emplace_back(fields[i].name, fields[i].name_length);
    MYSQL_BIND& b = binds[i];
    b = MYSQL_BIND{};
    b.is_null = &s.is_null;
    b.error = &s.error;
    b.length = &s.length;
    if (mysql_is_integer_type(s.column.type)) {
      s.kind = Slot::Integer;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.integer;
      b.is_unsigned = (s.column.flags & UNSIGNED_FLAG) ? 1 : 0;
    } else if (mysql_is_float_type(s.column.type)) {
      s.kind = Slot::Float;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &s.real;
    } else {
      s.kind = Slot::Bytes;
      // Dates and times are turned into text by the client library; their
      // longest form is 26 bytes. Longer values are fetched again, whole.
      std::size_t size = std::max<std::size_t>(fields[i].max_length, 64);
      s.bytes.resize(std::min<std::size_t>(size, std::size_t{1} << 20));
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = s.bytes.data();
      b.buffer_length = s.bytes.size();
    }
  }
  if (mysql_stmt_bind_result(st.get(), binds.data()) != 0) return fail(st.get());
  sink.columns(std::move(names));
  std::uint64_t count = 0;
  std::vector<Json> cells;
  for (;;) {
    int rc = mysql_stmt_fetch(st.get());
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return fail(st.get());
    cells.reserve(n);
    for (unsigned int i = 0; i < n; ++i) cells.push_back(slot_to_json(st.get(), slots[i], i));
    sink.row(cells);
    ++count;
  }
  drain(st.get());
  if (auto said = after_statement(*lease, sql, use)) sink.transaction_ended(*said);
  sink.finish(count, ms);
  return ok_status();
}

}  // namespace

Status execute_mysql(MySqlPool& pool, const std::string& sql, Clock::time_point start,
                     RowSink& sink, AbortHandle* abort, SessionUse use) {
  return run(pool, sql, start, true, sink, abort, use);
}

Status execute_dml_mysql(MySqlPool& pool, const std::string& sql, Clock::time_point start,
                         RowSink& sink, AbortHandle* abort, SessionUse use) {
  return run(pool, sql, start, false, sink, abort, use);
}

}  // namespace dovra::db
