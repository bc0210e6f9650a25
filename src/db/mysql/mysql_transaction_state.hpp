#pragma once

#include <optional>
#include <string_view>

#include "db/mysql/mysql_connection.hpp"
#include "db/transaction_end.hpp"
#include "base/result.hpp"

namespace dovra::db {

// Whether the server still holds a transaction open on the connection of a
// transaction's pool. InnoDB ends a transaction by itself on a deadlock, and
// on a lock wait timeout when innodb_rollback_on_timeout is set; only the
// server knows which happened, so it is asked: the status flags of the
// reply to a statement that does nothing. Lost when the connection is
// gone; open when the server cannot be asked for another reason.
ServerTransaction mysql_transaction(MySqlPool& pool);
ServerTransaction mysql_transaction(MySqlPool::Lease& lease);

// Has the server report the state of the session's transaction with every
// reply that changes it, on a transaction's connection. A server without
// such reports leaves mysql_transaction_replaced always false.
void mysql_track_transaction(MySqlPool& pool);

// After a user's statement in a transaction that still finds one open:
// whether the statement ended the transaction, whose writes it then
// committed or rolled back, and began another (BEGIN or START TRANSACTION
// inside one, COMMIT AND CHAIN, a procedure that does so). The server's
// status flags cannot tell, but the state it reports with the reply can:
// the writes are gone from it. No round trip.
bool mysql_transaction_replaced(MySqlConnection& conn);

// What a statement that succeeded did with the work so far when it ended
// the transaction: a ROLLBACK undid it, a procedure (or a prepared
// statement) may have done either, and any other statement committed it.
EndedWork mysql_ended_work(std::string_view sql);

// For a statement that failed: what it did with the work so far if the
// server then holds no transaction. The server commits the work before it
// runs a statement that commits implicitly, which may fail after that; a
// procedure may have done either. Nothing for the others: only the
// server's own rollback (a deadlock) ends a transaction on their failure.
std::optional<EndedWork> mysql_work_if_failure_ended(std::string_view sql);

}  // namespace dovra::db
