#pragma once

#include "db/mysql/mysql_connection.hpp"
#include "base/result.hpp"

namespace dovra::db {

// Whether the server still holds a transaction open on the connection of a
// transaction's pool. InnoDB ends a transaction by itself on a deadlock, and
// on a lock wait timeout when innodb_rollback_on_timeout is set; only the
// server knows which happened, so it is asked: the status flags of the
// reply to a statement that does nothing. Lost when the connection is
// gone; open when the server cannot be asked for another reason.
ServerTransaction mysql_transaction(MySqlPool& pool);

}  // namespace dovra::db
