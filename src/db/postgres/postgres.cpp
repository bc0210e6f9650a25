#include "db/postgres/postgres.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "db/cell_text.hpp"
#include "db/scoped_interrupt.hpp"
#include "base/c_text.hpp"
#include "base/keepalive.hpp"

namespace dovra::db {

namespace {

// Built-in type oids (pg_type.oid), fixed since PostgreSQL 9.4.
constexpr Oid kBool = 16;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kJson = 114;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kNumeric = 1700;
constexpr Oid kJsonb = 3802;

std::string trim_end(std::string s) {
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.pop_back();
  return s;
}

std::string connection_error(PGconn* c) {
  return trim_end(c != nullptr ? PQerrorMessage(c) : "out of memory");
}

// Runs `sql` as one unnamed prepared statement without parameters (the
// extended protocol accepts exactly one statement). The connection goes back
// to the pool before the caller maps the rows.
Result<PgResultPtr> run(PgPool& pool, const std::string& sql, AbortHandle* abort) {
  // libpq sends the text up to its first NUL: the rest would silently not run.
  if (auto s = refuse_nul(sql, "query"); !s) return std::move(s).take_error();
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  PgConnection& conn = **lease;
  ScopedInterrupt interrupt(abort, [&conn] { conn.cancel(); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  PgResultPtr r(PQexecParams(conn.get(), sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
  interrupt.disarm();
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
  return err(std::move(e));
}

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

std::string pg_statement_error(const PGresult* r, PGconn* c) {
  if (r != nullptr) {
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (primary != nullptr && *primary != '\0') return primary;
    std::string m = trim_end(PQresultErrorMessage(r));
    if (!m.empty()) return m;
  }
  return connection_error(c);
}

PgConnection::PgConnection(PGconn* conn) : conn_(conn), cancel_(PQgetCancel(conn)) {
  // Notices (a ROLLBACK outside a transaction, ...) are not errors; libpq
  // would print them on stderr.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
  if (cancel_ != nullptr) PQfreeCancel(cancel_);
  PQfinish(conn_);
}

void PgConnection::cancel() const {
  if (cancel_ == nullptr) return;
  char errbuf[256];
  PQcancel(cancel_, errbuf, sizeof errbuf);
}

bool PgConnection::alive() {
  if (PQstatus(conn_) != CONNECTION_OK) return false;
  PgResultPtr r(PQexec(conn_, ""));
  return r && PQresultStatus(r.get()) == PGRES_EMPTY_QUERY;
}

Result<std::unique_ptr<PgConnection>> pg_connect(const models::ConnectionConfig& config,
                                                 const std::string& database) {
  // Passed as C strings: a NUL would reach another database or account.
  if (auto s = refuse_nul(database, "database name"); !s) return std::move(s).take_error();
  if (auto s = models::refuse_nul_settings(config); !s) return std::move(s).take_error();
  const std::string port = std::to_string(config.port);
  // expand_dbname stays 0: a database name is only ever a name, never a
  // connection string that could redirect the connection.
  const char* keys[] = {
      "host", "port", "user", "password", "dbname", "sslmode", "connect_timeout", "client_encoding",
      nullptr};
  const char* values[] = {config.host.c_str(),
                          port.c_str(),
                          config.username.c_str(),
                          config.password.c_str(),
                          database.c_str(),
                          "prefer",
                          "30",
                          "UTF8",
                          nullptr};
  PGconn* c = PQconnectdbParams(keys, values, 0);
  if (c == nullptr || PQstatus(c) != CONNECTION_OK) {
    std::string e = connection_error(c);
    if (c != nullptr) PQfinish(c);
    return err(std::move(e));
  }
  enable_keepalive(PQsocket(c));
  return std::make_unique<PgConnection>(c);
}

Result<std::shared_ptr<PgPool>> pg_open_pool(const models::ConnectionConfig& config,
                                             const std::string& database, PoolSettings settings) {
  return PgPool::open(
      settings, [config, database] { return pg_connect(config, database); },
      [](PgConnection& c) { return c.alive(); });
}

Json pg_text_to_json(Oid type_oid, std::string_view text) {
  switch (type_oid) {
    case kInt2:
    case kInt4:
    case kInt8: {
      std::int64_t v = 0;
      if (parse_number(text, v)) return v;
      break;
    }
    case kBool:
      if (text == "t") return true;
      if (text == "f") return false;
      break;
    case kJson:
    case kJsonb: {
      // Deeper than the core's bound, the value is shown as its text.
      if (json_text_depth(text) > kMaxJsonDepth) break;
      Json j = Json::parse(text.begin(), text.end(), nullptr, false);
      if (!j.is_discarded()) return j;
      break;
    }
    case kFloat4:
    case kFloat8:
    case kNumeric: {
      double v = 0;
      if (parse_number(text, v) && std::isfinite(v)) return v;
      break;  // NaN, Infinity, a numeric beyond double: the text itself
    }
    default:
      break;
  }
  return std::string(text);
}

Json pg_value_to_json(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return nullptr;
  return pg_text_to_json(
      PQftype(result, column),
      std::string_view(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column))));
}

Status execute_pg(PgPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                  AbortHandle* abort) {
  if (auto s = refuse_nul(sql, "query"); !s) return std::move(s).take_error();
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  PgConnection& conn = **lease;
  PGconn* c = conn.get();
  ScopedInterrupt interrupt(abort, [&conn] { conn.cancel(); });
  if (interrupt.cancelled()) return err(kQueryCancelled);
  // One statement (the extended protocol takes no more), its rows handed to
  // the sink as they arrive: libpq never holds a large result whole, and the
  // answer is written while the server still sends. The connection stays
  // leased (and cancellable) until the last row.
  if (PQsendQueryParams(c, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    std::string e = connection_error(c);
    if (PQstatus(c) != CONNECTION_OK) lease->discard();
    return err(std::move(e));
  }
  PQsetSingleRowMode(c);  // when refused, the rows come in one result: same loop
  std::optional<std::string> failure;
  std::vector<Oid> types;
  std::vector<Json> cells;
  std::uint64_t count = 0;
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
  if (failure) {
    if (PQstatus(c) != CONNECTION_OK) lease->discard();
    return err(std::move(*failure));
  }
  sink.finish(count, elapsed_ms(start));
  return ok_status();
}

Status execute_commit_pg(PgPool& pool, Clock::time_point start, RowSink& sink) {
  auto r = run(pool, "COMMIT", nullptr);
  if (!r) return std::move(r).take_error();
  const auto ms = elapsed_ms(start);
  if (std::string_view(PQcmdStatus(r->get())) == "ROLLBACK") return err(kCommitRolledBack);
  sink.finish(0, ms);
  return ok_status();
}

Status execute_dml_pg(PgPool& pool, const std::string& sql, Clock::time_point start, RowSink& sink,
                      AbortHandle* abort) {
  auto r = run(pool, sql, abort);
  if (!r) return std::move(r).take_error();
  const auto ms = elapsed_ms(start);
  std::uint64_t n = 0;
  std::string_view tag = PQcmdTuples(r->get());
  if (!tag.empty() && !parse_number(tag, n)) n = 0;
  write_rows_affected(sink, n, ms);
  return ok_status();
}

}  // namespace dovra::db
