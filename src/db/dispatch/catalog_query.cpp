/*
 * Runs one statement on a pooled PostgreSQL, MySQL or SQLite connection and copies the whole
 * result into rows of optional strings. The three functions follow the same path: lease a
 * connection, bind the parameters as text, run, then copy the cells by their reported lengths, so
 * embedded NUL bytes survive and SQL NULL becomes nullopt. An error during the read returns the
 * client library's message in place of the rows gathered so far.
 */
#include "db/dispatch/catalog_query.hpp"

#include <memory>

#include "db/postgres/pg_error.hpp"

namespace dovra::db {

namespace {

// Declared for each parameter, so the server does not infer another type whose binary form these
// bytes would not match.
constexpr Oid kTextOid = 25;

}  // namespace

Result<TextRows> pg_fetch_text(PgPool& pool, const std::string& sql,
                               const std::vector<std::string>& params) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  PGconn* conn = (*lease)->get();
  const int n = static_cast<int>(params.size());
  // Sent in the binary form of text, with their lengths: the server checks
  // the bytes itself, so a NUL or a stray byte is refused by the server
  // instead of cutting the value short here.
  std::vector<Oid> types(params.size(), kTextOid);
  std::vector<const char*> values;
  std::vector<int> lengths;
  // Format 1 is binary. libpq reads the lengths only for binary parameters and would stop at the
  // first NUL in text format.
  std::vector<int> formats(params.size(), 1);
  for (const auto& p : params) {
    // These pointers borrow from params, which stays alive through the call below.
    values.push_back(p.data());
    lengths.push_back(static_cast<int>(p.size()));
  }
  PgResultPtr r(PQexecParams(conn, sql.c_str(), n, types.data(), values.data(), lengths.data(),
                             formats.data(), 0));
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    // The message is taken before the discard, while conn is still held. An SQL error alone does
    // not discard the connection.
    std::string e = pg_statement_error(r.get(), conn);
    if (PQstatus(conn) != CONNECTION_OK) lease->discard();
    return err(std::move(e));
  }
  const int rows = PQntuples(r.get());
  const int cols = PQnfields(r.get());
  TextRows out;
  out.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    auto& row = out.emplace_back();
    for (int c = 0; c < cols; ++c) {
      // PQgetvalue gives an empty string for NULL too, so only this test keeps NULL and '' apart.
      if (PQgetisnull(r.get(), i, c))
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(PQgetvalue(r.get(), i, c),
                                     static_cast<std::size_t>(PQgetlength(r.get(), i, c))));
    }
  }
  return out;
}

Result<TextRows> mysql_fetch_text(MySqlPool& pool, const std::string& sql,
                                  const std::vector<std::string>& params) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  MYSQL* m = (*lease)->get();
  // Declared after the lease, so the statement is closed before the connection is given back.
  MySqlStmtPtr st(mysql_stmt_init(m));
  if (!st) return err(mysql_error(m));
  auto fail = [&]() -> Error {
    std::string e = mysql_stmt_error(st.get());
    if (mysql_connection_lost(mysql_stmt_errno(st.get()))) lease->discard();
    return err(std::move(e));
  };
  if (mysql_stmt_prepare(st.get(), sql.data(), sql.size()) != 0) return fail();

  std::vector<MYSQL_BIND> in(params.size());
  std::vector<unsigned long> in_lengths(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Both vectors have their full size from the start, because each bind keeps a pointer into
    // in_lengths that growth would invalidate before the execute.
    in_lengths[i] = params[i].size();
    in[i] = MYSQL_BIND{};
    in[i].buffer_type = MYSQL_TYPE_STRING;
    in[i].buffer = const_cast<char*>(params[i].data());
    in[i].buffer_length = params[i].size();
    in[i].length = &in_lengths[i];
  }
  if (!params.empty() && mysql_stmt_bind_param(st.get(), in.data()) != 0) return fail();

  // Has to be set before the result is stored. Without it the client leaves max_length at 0 and
  // each buffer below would be one byte long.
  my_bool update_max_length = 1;
  mysql_stmt_attr_set(st.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (mysql_stmt_execute(st.get()) != 0) return fail();
  MySqlResPtr meta(mysql_stmt_result_metadata(st.get()));
  TextRows out;
  // A statement that yields no result set has no metadata, and gives zero rows rather than an
  // error.
  if (!meta) return out;
  if (mysql_stmt_store_result(st.get()) != 0) return fail();

  // Every value is stored on the client by now, so max_length is the longest
  // one of its column and no cell is cut.
  const unsigned int n = mysql_num_fields(meta.get());
  MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  std::vector<std::vector<char>> buffers(n);
  std::vector<unsigned long> lengths(n);
  std::vector<my_bool> nulls(n);
  std::vector<MYSQL_BIND> binds(n);
  for (unsigned int i = 0; i < n; ++i) {
    // The extra byte keeps the buffer non-empty when a column holds only NULLs or empty strings: a
    // longest value of 5 bytes gives 6, and 0 gives 1.
    buffers[i].resize(fields[i].max_length + 1);
    binds[i] = MYSQL_BIND{};
    binds[i].buffer_type = MYSQL_TYPE_STRING;
    binds[i].buffer = buffers[i].data();
    binds[i].buffer_length = buffers[i].size();
    // The fetch writes lengths and null flags through these pointers, so none of the vectors may
    // be resized until the loop ends.
    binds[i].length = &lengths[i];
    binds[i].is_null = &nulls[i];
  }
  if (mysql_stmt_bind_result(st.get(), binds.data()) != 0) return fail();
  for (;;) {
    const int rc = mysql_stmt_fetch(st.get());
    if (rc == MYSQL_NO_DATA) break;
    // 1 is the error code of mysql_stmt_fetch. Other codes carry a row, and the std::min below
    // keeps the copy inside the buffer whatever length is reported.
    if (rc == 1) return fail();
    auto& row = out.emplace_back();
    for (unsigned int i = 0; i < n; ++i) {
      if (nulls[i])
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(
            std::string(buffers[i].data(), std::min<std::size_t>(lengths[i], buffers[i].size())));
    }
  }
  mysql_stmt_free_result(st.get());
  return out;
}

Result<TextRows> sqlite_fetch_text(SqlitePool& pool, const std::string& sql,
                                   const std::vector<std::string>& params) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).take_error();
  sqlite3* db = (*lease)->get();
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
    return err(sqlite3_errmsg(db));
  SqliteStmtPtr st(raw);
  TextRows out;
  // Empty or comment-only text prepares successfully but gives a null statement, which must not be
  // stepped.
  if (!st) return out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] is bound at 1. SQLITE_TRANSIENT makes SQLite
    // take its own copy.
    if (sqlite3_bind_text(st.get(), static_cast<int>(i + 1), params[i].data(),
                          static_cast<int>(params[i].size()), SQLITE_TRANSIENT) != SQLITE_OK)
      return err(sqlite3_errmsg(db));
  }
  const int n = sqlite3_column_count(st.get());
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    auto& row = out.emplace_back();
    for (int c = 0; c < n; ++c) {
      // Read the text before asking for its byte count: this call may convert the value, and the
      // count then refers to the converted text.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), c));
      if (text == nullptr)
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(
            std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), c))));
    }
  }
  // The loop also stops on errors such as SQLITE_BUSY. Only SQLITE_DONE means that every row was
  // read.
  if (rc != SQLITE_DONE) return err(sqlite3_errmsg(db));
  return out;
}

}  // namespace dovra::db
