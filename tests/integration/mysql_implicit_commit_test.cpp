#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/mysql/mysql_transaction_state.hpp"
#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using Kind = ScratchDatabase::Kind;

// MySQL commits the work of a transaction when another begins inside it,
// and the session is in a transaction again at once. The tab's transaction
// ends with that statement, which says the work is saved; nothing is left
// for a Rollback that could not undo it. Another session reads the table.
TEST(MySqlImplicitCommit, ATransactionBegunInsideOneEndsTheTabsTransaction) {
  struct Case {
    std::string statement;
    const char* said;  // null: the transaction goes on
    int rows_kept;     // of the one row inserted before, after a Rollback
  };
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(db.name()));
  must_query(t.app, id, db.name(), "CREATE TABLE items (id INT PRIMARY KEY)");
  must_query(t.app, id, db.name(), "CREATE PROCEDURE restart() BEGIN START TRANSACTION; END");
  for (const Case& c : {Case{"BEGIN", db::kCommittedByStatement, 1},
                        Case{"START TRANSACTION", db::kCommittedByStatement, 1},
                        Case{"/* again */ begin work", db::kCommittedByStatement, 1},
                        Case{"START TRANSACTION WITH CONSISTENT SNAPSHOT",
                             db::kCommittedByStatement, 1},
                        Case{"COMMIT AND CHAIN", db::kCommittedByStatement, 1},
                        Case{"CALL restart()", db::kCommittedByStatement, 1},
                        Case{"ROLLBACK AND CHAIN", db::kEndedByStatement, 0},
                        Case{"# undo\nrollback work and chain", db::kEndedByStatement, 0},
                        Case{"INSERT INTO items VALUES (2)", nullptr, 0},
                        Case{"SELECT * FROM items FOR UPDATE", nullptr, 0},
                        Case{"ROLLBACK TO SAVEPOINT s", nullptr, 0}}) {
    SCOPED_TRACE(c.statement);
    must_query(t.app, id, db.name(), "DELETE FROM items");
    const auto tx = begin(t.app, id, db.name());
    ASSERT_TRUE(in_tx(t.app, tx, "SAVEPOINT s").ok);
    ASSERT_TRUE(in_tx(t.app, tx, "INSERT INTO items VALUES (1)").ok);
    auto answer = in_tx(t.app, tx, c.statement);
    ASSERT_TRUE(answer.ok) << answer.text;
    auto rolled_back = rollback(t.app, tx);
    if (c.said != nullptr) {
      EXPECT_EQ(answer.json().value("transaction_ended", ""), c.said);
      EXPECT_EQ(t.app.state.tx_store.transactions.size(), 0u);
      EXPECT_EQ(rolled_back.text, "Transaction not found");
    } else {
      EXPECT_FALSE(answer.json().contains("transaction_ended")) << answer.text;
      EXPECT_TRUE(rolled_back.ok) << rolled_back.text;
    }
    EXPECT_EQ(must_query(t.app, id, db.name(), "SELECT count(*) FROM items")["rows"][0][0],
              c.rows_kept);
  }
}

}  // namespace
}  // namespace dovra
