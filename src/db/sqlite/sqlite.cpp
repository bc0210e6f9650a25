#include "db/sqlite/sqlite.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/cell_text.hpp"
#include "db/leading_word.hpp"
#include "db/scoped_interrupt.hpp"
#include "db/sql_identifier.hpp"
#include "db/transaction_end.hpp"
#include "base/c_text.hpp"

namespace dovra::db {

namespace {

// Several pooled connections share one database: wait for a lock held by
// another of them instead of failing at once.
constexpr int kBusyTimeoutMs = 5000;

bool cancelled(const AbortHandle* abort) {
  return abort != nullptr && abort->cancelled();
}

// Follows, statement by statement, what a typed text does to the
// transaction its tab opened: SQLite's connection is out of autocommit mode
// exactly while a transaction is open.
class TabTransactionWatch {
 public:
  explicit TabTransactionWatch(sqlite3* db) : db_(db) {}

  // After each statement that ran; `ok` false when it failed.
  void after(sqlite3_stmt* st, bool ok) {
    const bool open = sqlite3_get_autocommit(db_) == 0;
    switch (phase_) {
      case Phase::Tab:
        if (open) return;
        end_.work = ok ? work_of(sqlite3_sql(st)) : EndedWork::RolledBack;
        end_.by_failure = !ok;
        phase_ = Phase::Outside;
        return;
      case Phase::Outside:
        if (open) phase_ = Phase::Another;
        else if (ok && sqlite3_stmt_readonly(st) == 0) end_.ran_on_own = true;
        return;
      case Phase::Another:
        if (!open) phase_ = Phase::Outside;
        return;
    }
  }

  // How the text ended the tab's transaction, once it did.
  std::optional<TransactionEnd> end() const {
    if (phase_ == Phase::Tab) return std::nullopt;
    TransactionEnd end = end_;
    end.began_another = phase_ == Phase::Another;
    return end;
  }

 private:
  static EndedWork work_of(const char* sql) {
    const auto word = leading_word(sql != nullptr ? sql : "");
    if (word == "commit" || word == "end") return EndedWork::Committed;
    if (word == "rollback") return EndedWork::RolledBack;
    return EndedWork::Unknown;
  }
  // In the tab's transaction, outside any, or in another the text began.
  enum class Phase { Tab, Outside, Another };
  sqlite3* db_;
  Phase phase_ = Phase::Tab;
  TransactionEnd end_;
};

// Calls `on_row` for every row of every statement of `sql`, in order. A
// cancel stops the text between two statements as well: sqlite3_interrupt
// only reaches a statement that is running, and the progress handler only
// one that runs long, so a script of many short statements would otherwise
// go on (and commit) after "Query cancelled" was answered.
template <class OnRow>
Status run_all(sqlite3* db, const std::string& sql, AbortHandle* abort, OnRow&& on_row,
               std::uint64_t* changes, TabTransactionWatch* tab) {
  // SQLite reads a text only up to its first NUL byte: the rest would
  // silently not run.
  if (auto s = refuse_nul(sql, "query"); !s) return s;
  const char* p = sql.c_str();
  const char* end = p + sql.size();
  while (p < end) {
    if (cancelled(abort)) return err(kQueryCancelled);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // The length counts the terminating NUL: SQLite then parses the text in
    // place instead of copying the whole rest of it for every statement.
    if (sqlite3_prepare_v2(db, p, static_cast<int>(end - p + 1), &raw, &tail) != SQLITE_OK)
      return err(sqlite3_errmsg(db));
    p = tail;
    if (raw == nullptr) continue;  // blanks or a comment
    SqliteStmtPtr st(raw);
    const auto total_before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) on_row(st.get());
    if (tab != nullptr) tab->after(st.get(), rc == SQLITE_DONE);
    if (rc != SQLITE_DONE) return err(sqlite3_errmsg(db));
    // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE,
    // so a CREATE after an INSERT would report the INSERT again: count only
    // statements that changed something.
    if (changes != nullptr && sqlite3_total_changes64(db) != total_before)
      *changes += static_cast<std::uint64_t>(sqlite3_changes64(db));
    if (cancelled(abort)) return err(kQueryCancelled);
  }
  return ok_status();
}

// sqlite3_interrupt is forgotten when it lands between two statements; the
// progress handler also sees a cancel that came at such a moment.
class ProgressCheck {
 public:
  ProgressCheck(sqlite3* db, AbortHandle* abort) : db_(db), active_(abort != nullptr) {
    if (active_)
      sqlite3_progress_handler(
          db_, 1000, [](void* a) { return static_cast<AbortHandle*>(a)->cancelled() ? 1 : 0; },
          abort);
  }
  ~ProgressCheck() {
    if (active_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }

 private:
  sqlite3* db_;
  bool active_;
};

// Notes, while a user's text is prepared, whether it changes the session
// beyond its transaction: temporary objects, attached databases, pragmas
// given a value. SQLite names each such action to the authorizer.
class SessionWatch {
 public:
  SessionWatch(sqlite3* db, bool active) : db_(db), active_(active) {
    if (active_) sqlite3_set_authorizer(db_, &SessionWatch::note, this);
  }
  ~SessionWatch() {
    if (active_) sqlite3_set_authorizer(db_, nullptr, nullptr);
  }
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;
  bool touched() const { return touched_; }

 private:
  static int note(void* self, int action, const char*, const char* argument,
                  const char* database, const char*) {
    switch (action) {
      case SQLITE_CREATE_VTABLE:
        if (database != nullptr && std::string_view(database) == "temp")
          static_cast<SessionWatch*>(self)->touched_ = true;
        break;
      case SQLITE_CREATE_TEMP_INDEX:
      case SQLITE_CREATE_TEMP_TABLE:
      case SQLITE_CREATE_TEMP_TRIGGER:
      case SQLITE_CREATE_TEMP_VIEW:
      case SQLITE_ATTACH:
      case SQLITE_DETACH:
        static_cast<SessionWatch*>(self)->touched_ = true;
        break;
      case SQLITE_PRAGMA:
        if (argument != nullptr) static_cast<SessionWatch*>(self)->touched_ = true;
        break;
      default:
        break;
    }
    return SQLITE_OK;
  }
  sqlite3* db_;
  bool active_;
  bool touched_ = false;
};

// A connection that is never replaced (the demo's, a CSV file's) is cleaned
// in place: its settings set back to those it opened with (first, so that
// query_only cannot stop the rest), its temporary objects dropped and other
// databases detached.
void clean_in_place(SqliteConnection& conn) {
  sqlite3* db = conn.get();
  if (conn.opened_with) conn.opened_with->restore(db);
  std::vector<std::string> statements;
  auto collect = [&](const char* sql, auto&& statement_for) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) return;
    SqliteStmtPtr st(raw);
    while (sqlite3_step(st.get()) == SQLITE_ROW) statements.push_back(statement_for(st.get()));
  };
  auto text = [](sqlite3_stmt* st, int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return std::string(p != nullptr ? p : "");
  };
  // Dropping a table drops its indexes and triggers with it.
  collect("SELECT upper(type), name FROM temp.sqlite_schema "
          "WHERE type IN ('table', 'view', 'trigger')",
          [&](sqlite3_stmt* st) {
            return "DROP " + text(st, 0) + " IF EXISTS temp." +
                   quote_identifier(text(st, 1), kAnsiQuote);
          });
  collect("SELECT name FROM pragma_database_list WHERE seq > 1", [&](sqlite3_stmt* st) {
    return "DETACH DATABASE " + quote_identifier(text(st, 0), kAnsiQuote);
  });
  for (const auto& s : statements) sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr);
}

// What the session holds after a user's text outside a transaction tab:
// the text to say with its answer, if any. Whether a transaction is open is
// the connection's own state: no statement is run to know it.
std::optional<std::string> after_text(SqlitePool& pool, SqlitePool::Lease& lease, bool touched) {
  sqlite3* db = lease->get();
  const bool open = sqlite3_get_autocommit(db) == 0;
  std::optional<std::string> said;
  if (open) {
    // Closing the connection ends the transaction as well.
    if (sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) touched = true;
    said = kLeftOpenRolledBack;
  }
  if (touched) {
    // A new connection has none of it.
    if (pool.settings().keep_forever) clean_in_place(*lease);
    else lease.discard();
  }
  return said;
}

// run_all on a connection lent by the pool, with `abort` wired to stop it.
// What the text did to a transaction is said to the sink, also before a
// failure is returned.
template <class OnRow>
Status run_pooled(SqlitePool& pool, const std::string& sql, AbortHandle* abort, OnRow&& on_row,
                  std::uint64_t* changes, SessionUse use, RowSink& sink) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  SqliteConnection& conn = **lease;
  // Before the first user's text on a connection that is cleaned in place:
  // the program's own texts change no setting, so these are its first ones.
  if (use == SessionUse::Pooled && pool.settings().keep_forever && !conn.opened_with)
    conn.opened_with = SqliteSettings::read(conn.get());
  ScopedInterrupt interrupt(abort, [&conn] { return conn.interrupt(); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  Status st = ok_status();
  bool touched = false;
  std::optional<TabTransactionWatch> tab;
  if (use == SessionUse::Transaction) tab.emplace(conn.get());
  {
    ProgressCheck progress(conn.get(), abort);
    SessionWatch watch(conn.get(), use == SessionUse::Pooled);
    st = run_all(conn.get(), sql, abort, on_row, changes, tab ? &*tab : nullptr);
    touched = watch.touched();
  }
  interrupt.disarm();
  if (use == SessionUse::Pooled) {
    const auto said = after_text(pool, *lease, touched);
    if (!said) return st;
    if (!st) return err(st.error() + "\n" + *said);
    sink.transaction_ended(*said);
    return st;
  }
  const auto end = tab ? tab->end() : std::nullopt;
  if (!end) return st;
  if (st) {
    sink.transaction_ended(ended_notice(*end));
    return st;
  }
  auto error = ended_error(*end, st.error());
  sink.transaction_ended(error);
  return err(std::move(error));
}

}  // namespace

Result<std::unique_ptr<SqliteConnection>> sqlite_connect(const SqliteLocation& location) {
  // SQLite reads an empty name as "a new temporary database": a file that
  // does not exist must fail instead, like any other missing file.
  if (location.path.empty()) return err(sqlite3_errstr(SQLITE_CANTOPEN));
  int flags = SQLITE_OPEN_READWRITE;
  if (location.shared_memory) flags |= SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
  if (location.path == ":memory:") flags |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(location.path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string e = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return err(std::move(e));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return std::make_unique<SqliteConnection>(db);
}

Result<std::shared_ptr<SqlitePool>> sqlite_open_pool(const SqliteLocation& location,
                                                     PoolSettings settings) {
  return SqlitePool::open(settings, [location] { return sqlite_connect(location); });
}

Json sqlite_value_to_json(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, column);
      if (std::isfinite(d)) return d;
      return reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
      if (is_valid_utf8(text)) return std::string(text);
      return hex_text(text);
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      return hex_text(
          std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))));
    }
    default:
      return nullptr;
  }
}

Result<bool> sqlite_in_transaction(SqlitePool& pool) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  return sqlite3_get_autocommit((**lease).get()) == 0;
}

Status execute_sqlite(SqlitePool& pool, const std::string& sql, Clock::time_point start,
                      RowSink& sink, AbortHandle* abort, SessionUse use) {
  std::uint64_t count = 0;
  std::vector<Json> cells;
  auto on_row = [&](sqlite3_stmt* s) {
    const int n = sqlite3_column_count(s);
    if (count == 0) {
      std::vector<std::string> names;
      for (int c = 0; c < n; ++c) names.emplace_back(sqlite3_column_name(s, c));
      sink.columns(std::move(names));
    }
    cells.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) cells.push_back(sqlite_value_to_json(s, c));
    sink.row(cells);
    ++count;
  };
  auto st = run_pooled(pool, sql, abort, on_row, nullptr, use, sink);
  if (!st) return st;
  sink.finish(count, elapsed_ms(start));
  return ok_status();
}

Status execute_dml_sqlite(SqlitePool& pool, const std::string& sql, Clock::time_point start,
                          RowSink& sink, AbortHandle* abort, SessionUse use) {
  std::uint64_t changes = 0;
  auto st = run_pooled(
      pool, sql, abort, [](sqlite3_stmt*) {}, &changes, use, sink);
  if (!st) return st;
  write_rows_affected(sink, changes, elapsed_ms(start));
  return ok_status();
}

}  // namespace dovra::db
