#pragma once

#include <memory>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "db/pool.hpp"
#include "db/row_sink.hpp"
#include "db/sqlite/sqlite_settings.hpp"
#include "lib/abort_handle.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace dovra::db {

class SqliteConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  ~SqliteConnection() { sqlite3_close_v2(db_); }
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* get() const { return db_; }
  // Stops the statement running on this connection; safe from another thread.
  void interrupt() const { sqlite3_interrupt(db_); }
  // The settings it opened with, on a connection that is never replaced,
  // read before the first user's text runs on it: a user's text that changed
  // them is followed by setting them back.
  std::optional<SqliteSettings> opened_with;

 private:
  sqlite3* db_;
};

using SqlitePool = Pool<SqliteConnection>;

struct SqliteStmtFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using SqliteStmtPtr = std::unique_ptr<sqlite3_stmt, SqliteStmtFinalizer>;

// Where the connections of a SQLite pool open. A file is opened for reading
// and writing and never created; a URI names a shared in-memory database
// (the demo) that every connection of the pool joins.
struct SqliteLocation {
  std::string path;
  bool shared_memory = false;

  static SqliteLocation file(std::string path) { return {std::move(path), false}; }
  static SqliteLocation private_memory() { return {":memory:", false}; }
  bool operator==(const SqliteLocation&) const = default;
};

// The error is SQLite's own text.
Result<std::unique_ptr<SqliteConnection>> sqlite_connect(const SqliteLocation& location);
Result<std::shared_ptr<SqlitePool>> sqlite_open_pool(const SqliteLocation& location,
                                                     PoolSettings settings);

// Both paths run every statement of the text in turn. The fetch path gathers
// the rows of all of them; the data-changing path adds up the rows each
// INSERT, UPDATE or DELETE changed. Rows are mapped as they are stepped, so
// the fetch path's time includes their mapping.
// Whether the pool's connection is inside a transaction. Meant for the
// one-connection pools that transactions keep.
Result<bool> sqlite_in_transaction(SqlitePool& pool);

Status execute_sqlite(SqlitePool& pool, const std::string& sql, Clock::time_point start,
                      RowSink& sink, AbortHandle* abort = nullptr,
                      SessionUse use = SessionUse::Internal);
Status execute_dml_sqlite(SqlitePool& pool, const std::string& sql, Clock::time_point start,
                          RowSink& sink, AbortHandle* abort = nullptr,
                          SessionUse use = SessionUse::Internal);

// One cell by the storage class of its value: integers and finite reals as
// numbers, text as a string, and what JSON cannot hold as text: an infinite
// real as SQLite prints it ("Inf", "-Inf"), a BLOB or text that is not UTF-8
// as "0x..." hex. Only NULL gives null.
Json sqlite_value_to_json(sqlite3_stmt* stmt, int column);

}  // namespace dovra::db
