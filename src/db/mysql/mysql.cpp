/*
 * Runs SQL text on a pooled connection and hands the rows to a RowSink as JSON cells. The two
 * execute functions differ in a flag that chooses between rows and an affected count; both enter
 * `run`, which prepares the statement, stores the whole result on the client and fetches from it.
 * A statement that the server cannot prepare goes to run_text on the same lease. Cancel sends KILL
 * QUERY over a second connection, so the interrupt is armed before the statement is sent and
 * disarmed before further result sets are drained.
 */
#include "db/mysql/mysql.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include <errmsg.h>
#include <mysqld_error.h>

#include "db/cell_text.hpp"
#include "db/scoped_interrupt.hpp"
#include "base/c_text.hpp"
#include "base/keepalive.hpp"

namespace dovra::db {

namespace {

// The library's setup must not run in two threads at once, so the first connection does it and
// others wait for it to finish.
void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Returns a connected handle that the caller must close, or null with `error` filled in and the
// handle already closed.
MYSQL* open_raw(const MySqlTarget& t, unsigned int connect_timeout, std::string& error) {
  init_library();
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  my_bool yes = 1;
  my_bool no = 0;
  unsigned int local_infile = 0;
  // Always the given host and port: "localhost" would otherwise mean the
  // client library's default Unix socket and ignore the port, reaching
  // another server than the record names, or none.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // TLS when the server offers it, plain otherwise (the server's certificate
  // is not verified, as with libpq's sslmode=prefer). With these two options
  // the client library goes on in plain TCP when the handshake offers no TLS;
  // a test holds it to that, for the KILL QUERY connection too.
  mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
  mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
  // A server must never be able to read the user's files (LOAD DATA LOCAL).
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  // Affected rows count matched rows, so an update that writes a value the
  // row already holds still reports the row.
  // Passed as C strings: a NUL would reach another database or account.
  // (Statements carry their length, so a NUL in a query is kept.)
  for (const auto& [text, what] : {std::pair<std::string_view, std::string_view>{t.database, "database name"},
                                   {t.host, "host"},
                                   {t.user, "user name"},
                                   {t.password, "password"}}) {
    if (auto s = refuse_nul(text, what); !s) {
      error = s.error();
      mysql_close(m);
      return nullptr;
    }
  }
  // An empty database name is passed as null, which connects without choosing a default database.
  if (mysql_real_connect(m, t.host.c_str(), t.user.c_str(), t.password.c_str(),
                         t.database.empty() ? nullptr : t.database.c_str(), t.port, nullptr,
                         CLIENT_FOUND_ROWS) == nullptr) {
    // The message lives inside the handle, so it is copied before the close.
    error = mysql_error(m);
    mysql_close(m);
    return nullptr;
  }
  enable_keepalive(static_cast<int>(mysql_get_socket(m)));
  return m;
}

MySqlTarget target_of(const models::ConnectionConfig& c, const std::string& database) {
  return MySqlTarget{c.host, c.port, c.username, c.password, database};
}

bool is_integer_type(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_LONGLONG;
}

bool is_float_type(enum_field_types t) {
  return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE;
}

bool is_string_type(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
      return true;
    default:
      return false;
  }
}

// The server marks binary data with this character set number; it is what tells a BLOB from a TEXT
// column, as both have the same type codes.
constexpr unsigned int kBinaryCharset = 63;

MySqlColumn column_of(const MYSQL_FIELD& f) {
  MySqlColumn c;
  c.type = f.type;
  c.flags = f.flags;
  c.charsetnr = f.charsetnr;
  c.length = f.length;
  c.json = f.type == MYSQL_TYPE_JSON;
  // MariaDB sends JSON columns with a text type and names the format in an extra attribute. The
  // attribute comes with a length, so exactly four bytes are compared.
  MARIADB_CONST_STRING attr{};
  if (!c.json && mariadb_field_attr(&attr, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 &&
      attr.length == 4 && std::memcmp(attr.str, "json", 4) == 0)
    c.json = true;
  return c;
}

// The whole text must be a number that fits: "12" is taken, while "12a" or a value too large for T
// is not, and the caller then tries something else.
template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// A JSON string has to be valid UTF-8, so other bytes are shown as hex.
Json text_or_hex(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return hex_text(bytes);
}

// One bound result column of a prepared statement.
struct Slot {
  enum Kind { Integer, Float, Bytes } kind = Bytes;
  MySqlColumn column;
  long long integer = 0;
  double real = 0;
  std::vector<char> bytes;
  // The cell's full length as the fetch reports it, which can be more than `bytes` holds.
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

Json slot_to_json(MYSQL_STMT* st, Slot& s, unsigned int index) {
  if (s.is_null) return nullptr;
  switch (s.kind) {
    case Slot::Integer:
      // The bound buffer is signed, and the column's flag decides how its bits are read:
      // 18446744073709551615 arrives as -1, and the cast restores it.
      if (s.column.flags & UNSIGNED_FLAG) return static_cast<std::uint64_t>(s.integer);
      return static_cast<std::int64_t>(s.integer);
    case Slot::Float:
      // JSON numbers have no NaN or infinity, so these are passed on as strings.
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
  // Stops when no result is left and also when moving to the next one fails. Storing and freeing a
  // result reads its rows off the connection.
  while (mysql_stmt_more_results(st) && mysql_stmt_next_result(st) == 0) {
    if (mysql_stmt_field_count(st) > 0) {
      mysql_stmt_store_result(st);
      mysql_stmt_free_result(st);
    }
  }
}

// The text protocol, for the few statements that the server cannot prepare.
// Still one statement per text: multi-statements are not enabled.
Status run_text(MySqlPool::Lease& lease, const std::string& sql, Clock::time_point start,
                bool fetch, RowSink& sink, AbortHandle* abort) {
  MySqlConnection& conn = *lease;
  MYSQL* m = conn.get();
  ScopedInterrupt interrupt(abort, [&conn] { conn.kill_query(); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) {
    std::string e = mysql_error(m);
    // A lost connection must not go back to the pool; after an ordinary SQL error the connection
    // can still be used.
    if (mysql_connection_lost(mysql_errno(m))) lease.discard();
    return err(std::move(e));
  }
  MySqlResPtr res(mysql_field_count(m) > 0 ? mysql_store_result(m) : nullptr);
  // Columns without a result mean that reading the rows failed, so the connection is discarded
  // whatever the error code is.
  if (mysql_field_count(m) > 0 && !res) {
    std::string e = mysql_error(m);
    lease.discard();
    return err(std::move(e));
  }
  // The statement is done, and a KILL QUERY from here on could hit whatever this connection runs
  // next.
  interrupt.disarm();
  const auto ms = elapsed_ms(start);
  // Read before the loop below, since moving on to a further result replaces the count.
  const std::uint64_t affected = mysql_affected_rows(m);
  while (mysql_more_results(m) && mysql_next_result(m) == 0) {
    MySqlResPtr further(mysql_store_result(m));
  }
  if (!fetch) {
    write_rows_affected(sink, affected, ms);
    return ok_status();
  }
  // A result without rows finishes without its column names being sent.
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
    cols.push_back(column_of(fields[i]));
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
      std::string_view text(row[i], lengths[i]);
      const auto& c = cols[i];
      std::int64_t iv = 0;
      std::uint64_t uv = 0;
      double dv = 0;
      // The text protocol sends numbers as digits. Signed columns try int64 first and unsigned
      // ones go straight to uint64, which keeps 18446744073709551615 exact; text that parses as
      // neither an integer nor a finite float goes through mysql_cell_to_json.
      if (is_integer_type(c.type) && !(c.flags & UNSIGNED_FLAG) && parse_number(text, iv))
        cells.emplace_back(iv);
      else if (is_integer_type(c.type) && parse_number(text, uv))
        cells.emplace_back(uv);
      else if (is_float_type(c.type) && parse_number(text, dv) && std::isfinite(dv))
        cells.emplace_back(dv);
      else
        cells.push_back(mysql_cell_to_json(c, text));
    }
    sink.row(cells);
    ++count;
  }
  sink.finish(count, ms);
  return ok_status();
}

// Runs `sql` as one prepared statement without parameters.
Status run(MySqlPool& pool, const std::string& sql, Clock::time_point start, bool fetch,
           RowSink& sink, AbortHandle* abort) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  MySqlConnection& conn = **lease;
  MYSQL* m = conn.get();
  MySqlStmtPtr st(mysql_stmt_init(m));
  if (!st) return err(mysql_error(m));
  // Copies the message while the statement still exists, and gives up the connection if the error
  // means it is lost.
  auto fail = [&](MYSQL_STMT* s) -> Error {
    std::string e = mysql_stmt_error(s);
    if (mysql_connection_lost(mysql_stmt_errno(s))) lease->discard();
    return err(std::move(e));
  };

  ScopedInterrupt interrupt(abort, [&conn] { conn.kill_query(); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  if (mysql_stmt_prepare(st.get(), sql.data(), sql.size()) != 0) {
    if (mysql_stmt_errno(st.get()) == ER_UNSUPPORTED_PS) {
      // The statement is freed and this interrupt disarmed first, because run_text uses the same
      // connection and arms an interrupt of its own.
      st.reset();
      interrupt.disarm();
      return run_text(*lease, sql, start, fetch, sink, abort);
    }
    return fail(st.get());
  }
  my_bool update_max_length = 1;
  // Has to be set before the result is stored: it makes the client library work out the longest
  // value of each column, which the buffer sizes below rely on.
  mysql_stmt_attr_set(st.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_execute(st.get()) != 0) return fail(st.get());
  MySqlResPtr meta(mysql_stmt_result_metadata(st.get()));
  // Reads the rows into client memory, so the row count is known and the interrupt can be disarmed
  // before a row is handed out.
  if (meta && mysql_stmt_store_result(st.get()) != 0) return fail(st.get());
  interrupt.disarm();
  // Taken before the cells are converted, so the reported time leaves out the conversion and the
  // sink.
  const auto ms = elapsed_ms(start);

  if (!fetch) {
    const std::uint64_t n = mysql_stmt_affected_rows(st.get());
    drain(st.get());
    write_rows_affected(sink, n, ms);
    return ok_status();
  }
  if (!meta || mysql_stmt_num_rows(st.get()) == 0) {
    drain(st.get());
    sink.finish(0, ms);
    return ok_status();
  }

  const unsigned int n = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  // The binds hold pointers into these slots, so the vector gets its final size here and must not
  // grow afterwards.
  std::vector<Slot> slots(n);
  std::vector<MYSQL_BIND> binds(n);
  std::vector<std::string> names;
  for (unsigned int i = 0; i < n; ++i) {
    Slot& s = slots[i];
    s.column = column_of(fields[i]);
    names.emplace_back(fields[i].name, fields[i].name_length);
    MYSQL_BIND& b = binds[i];
    b = MYSQL_BIND{};
    b.is_null = &s.is_null;
    b.error = &s.error;
    b.length = &s.length;
    if (is_integer_type(s.column.type)) {
      s.kind = Slot::Integer;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &s.integer;
      b.is_unsigned = (s.column.flags & UNSIGNED_FLAG) ? 1 : 0;
    } else if (is_float_type(s.column.type)) {
      s.kind = Slot::Float;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &s.real;
    } else {
      s.kind = Slot::Bytes;
      // Dates and times are turned into text by the client library; their
      // longest form is 26 bytes. Longer values are fetched again, whole.
      std::size_t size = std::max<std::size_t>(fields[i].max_length, 64);
      // The buffer has between 64 bytes and 1 MiB: a longest value of 5 bytes gives 64, one of 3
      // MiB gives 1 MiB, and slot_to_json fetches the cells that do not fit again.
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
    // 1 is the error code. MYSQL_DATA_TRUNCATED is let through, since slot_to_json compares the
    // lengths and handles long cells itself.
    if (rc == 1) return fail(st.get());
    cells.reserve(n);
    for (unsigned int i = 0; i < n; ++i) cells.push_back(slot_to_json(st.get(), slots[i], i));
    sink.row(cells);
    ++count;
  }
  drain(st.get());
  sink.finish(count, ms);
  return ok_status();
}

}  // namespace

// Commands out of sync count as lost too: client and server no longer agree on what comes next, so
// the connection cannot be used again.
bool mysql_connection_lost(unsigned int code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_COMMANDS_OUT_OF_SYNC;
}

// Takes ownership of the handle. The target is kept because kill_query has to log in again, and
// the thread id names this session to the server.
MySqlConnection::MySqlConnection(MYSQL* conn, MySqlTarget target)
    : conn_(conn), target_(std::move(target)), thread_id_(mysql_thread_id(conn)) {}

MySqlConnection::~MySqlConnection() {
  mysql_close(conn_);
}

// Works over a connection of its own, as conn_ is busy with the statement to be stopped. KILL
// QUERY ends the statement and leaves the session open. The connect timeout is 10 seconds against
// 30 for a normal connection, and if connecting fails the query simply runs on.
void MySqlConnection::kill_query() const {
  std::string error;
  MYSQL* k = open_raw(target_, 10, error);
  if (k == nullptr) return;
  std::string q = "KILL QUERY " + std::to_string(thread_id_);
  mysql_real_query(k, q.data(), q.size());
  mysql_close(k);
}

bool MySqlConnection::alive() {
  return mysql_ping(conn_) == 0;
}

Result<std::unique_ptr<MySqlConnection>> mysql_connect(const models::ConnectionConfig& config,
                                                       const std::string& database) {
  MySqlTarget t = target_of(config, database);
  std::string error;
  MYSQL* m = open_raw(t, 30, error);
  if (m == nullptr) return err(std::move(error));
  return std::make_unique<MySqlConnection>(m, std::move(t));
}

Result<std::shared_ptr<MySqlPool>> mysql_open_pool(const models::ConnectionConfig& config,
                                                   const std::string& database,
                                                   PoolSettings settings) {
  // The first callback captures config and database by value, so it does not depend on the
  // caller's arguments staying alive.
  return MySqlPool::open(
      settings, [config, database] { return mysql_connect(config, database); },
      [](MySqlConnection& c) { return c.alive(); });
}

Json mysql_cell_to_json(const MySqlColumn& column, std::string_view bytes) {
  if (column.json) {
    // Deeper than the core's bound, the value is shown as its text.
    Json j = json_text_depth(bytes) > kMaxJsonDepth
                 ? Json(Json::value_t::discarded)
                 : Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // A value that does not parse, or was too deep to try, falls through to its text.
    if (!j.is_discarded()) return j;
    return text_or_hex(bytes);
  }
  switch (column.type) {
    case MYSQL_TYPE_BIT: {
      std::uint64_t v = 0;
      // The bytes come with the highest first: 01 02 gives (1 << 8) | 2 = 258.
      for (unsigned char b : bytes) v = (v << 8) | b;
      // A column declared as BIT(1) becomes true or false, a wider one a number.
      if (column.length == 1) return v != 0;
      return v;
    }
    case MYSQL_TYPE_GEOMETRY:
      return hex_text(bytes);
    case MYSQL_TYPE_NULL:
      return nullptr;
    default:
      break;
  }
  // Binary columns are shown as hex even when the bytes happen to be valid UTF-8, so the form does
  // not change from row to row.
  if (is_string_type(column.type) && column.charsetnr == kBinaryCharset) return hex_text(bytes);
  return text_or_hex(bytes);
}

Status execute_mysql(MySqlPool& pool, const std::string& sql, Clock::time_point start,
                     RowSink& sink, AbortHandle* abort) {
  return run(pool, sql, start, true, sink, abort);
}

Status execute_dml_mysql(MySqlPool& pool, const std::string& sql, Clock::time_point start,
                         RowSink& sink, AbortHandle* abort) {
  // With fetching off, rows that the statement returns are not passed to the sink, which gets the
  // affected count instead.
  return run(pool, sql, start, false, sink, abort);
}

}  // namespace dovra::db
