#pragma once

#include <string_view>

#include "db/mysql/mysql_connection.hpp"
#include "base/result.hpp"

namespace dovra::db {

// Said with the answer of a statement in a transaction that committed the
// work so far and began a new transaction at the server: the tab's
// transaction ends with it all the same, since what it held is saved.
inline constexpr const char* kCommittedByStatement =
    "The server committed the work so far with this statement, as it does when a transaction "
    "begins inside another (BEGIN or START TRANSACTION): it is saved, nothing before it is "
    "pending any more, and the tab has left the transaction.";

// Whether the server still holds a transaction open on the connection of a
// transaction's pool. InnoDB ends a transaction by itself on a deadlock, and
// on a lock wait timeout when innodb_rollback_on_timeout is set; only the
// server knows which happened, so it is asked: the status flags of the
// reply to a statement that does nothing. Lost when the connection is
// gone; open when the server cannot be asked for another reason.
ServerTransaction mysql_transaction(MySqlPool& pool);

// Has the server report the state of the session's transaction with every
// reply that changes it, on a transaction's connection. A server without
// such reports leaves mysql_transaction_replaced always false.
void mysql_track_transaction(MySqlPool& pool);

// After a user's statement in a transaction that still finds one open:
// the text to say when the statement ended the transaction, whose writes
// it then committed or rolled back, and began another (BEGIN or START
// TRANSACTION inside one, COMMIT AND CHAIN, a procedure that does so). The
// server's status flags cannot tell, but the state it reports with the
// reply can: the writes are gone from it. No round trip.
const char* mysql_transaction_replaced(MySqlConnection& conn, std::string_view sql);

}  // namespace dovra::db
