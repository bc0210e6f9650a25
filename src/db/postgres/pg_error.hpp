#pragma once

#include <string>

#include <libpq-fe.h>

namespace dovra::db {

// libpq's text of the connection's last failure, without its line ends.
std::string pg_connection_error(PGconn* conn);

// The text of a failed statement, worded alike on every path: the server's
// primary message, else libpq's text of the result, else of the connection.
std::string pg_statement_error(const PGresult* result, PGconn* conn);

}  // namespace dovra::db
