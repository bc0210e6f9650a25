/*
 * Turns libpq failures into text, falling back from the statement's result to the connection, so
 * null pointers still give a message.
 */
#include "db/postgres/pg_error.hpp"

namespace dovra::db {

namespace {

std::string trim_end(std::string s) {
  while (!s.empty() &&
         (s.back() == '\n' || s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.pop_back();
  return s;
}

}  // namespace

std::string pg_connection_error(PGconn* c) {
  // The text is copied out of the connection's own buffer, so it stays valid after PQfinish.
  return trim_end(c != nullptr ? PQerrorMessage(c) : "out of memory");
}

std::string pg_statement_error(const PGresult* r, PGconn* c) {
  if (r != nullptr) {
    const char* primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (primary != nullptr && *primary != '\0') return primary;
    std::string m = trim_end(PQresultErrorMessage(r));
    if (!m.empty()) return m;
  }
  return pg_connection_error(c);
}

}  // namespace dovra::db
