#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/transaction_end.hpp"
#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using Kind = ScratchDatabase::Kind;

// MySQL commits the work of a transaction when another begins inside it,
// and the session is in a transaction again at once. The tab's transaction
// ends with that statement, whose answer says what became of the work (a
// procedure's outcome cannot be told from outside) and that the other
// transaction is not taken up; nothing is left for a Rollback that could not
// undo it. Another session reads the table.
TEST(MySqlImplicitCommit, ATransactionBegunInsideOneEndsTheTabsTransaction) {
  using db::EndedWork;
  struct Case {
    std::string statement;
    std::optional<EndedWork> work;  // none: the transaction goes on
    int rows_kept;                  // of the one row inserted before, after a Rollback
  };
  TestApp t;
  ScratchDatabase db(Kind::MySql);
  auto id = connect(t.app, mysql_config(db.name()));
  must_query(t.app, id, db.name(), "CREATE TABLE items (id INT PRIMARY KEY)");
  must_query(t.app, id, db.name(), "CREATE PROCEDURE restart() BEGIN START TRANSACTION; END");
  for (const Case& c : {Case{"BEGIN", EndedWork::Committed, 1},
                        Case{"START TRANSACTION", EndedWork::Committed, 1},
                        Case{"/* again */ begin work", EndedWork::Committed, 1},
                        Case{"START TRANSACTION WITH CONSISTENT SNAPSHOT", EndedWork::Committed, 1},
                        Case{"COMMIT AND CHAIN", EndedWork::Committed, 1},
                        Case{"CALL restart()", EndedWork::Unknown, 1},
                        Case{"ROLLBACK AND CHAIN", EndedWork::RolledBack, 0},
                        Case{"# undo\nrollback work and chain", EndedWork::RolledBack, 0},
                        Case{"INSERT INTO items VALUES (2)", std::nullopt, 0},
                        Case{"SELECT * FROM items FOR UPDATE", std::nullopt, 0},
                        Case{"ROLLBACK TO SAVEPOINT s", std::nullopt, 0}}) {
    SCOPED_TRACE(c.statement);
    must_query(t.app, id, db.name(), "DELETE FROM items");
    const auto tx = begin(t.app, id, db.name());
    ASSERT_TRUE(in_tx(t.app, tx, "SAVEPOINT s").ok);
    ASSERT_TRUE(in_tx(t.app, tx, "INSERT INTO items VALUES (1)").ok);
    auto answer = in_tx(t.app, tx, c.statement);
    ASSERT_TRUE(answer.ok) << answer.text;
    auto rolled_back = rollback(t.app, tx);
    if (c.work) {
      EXPECT_EQ(answer.json().value("transaction_ended", ""),
                db::ended_notice({.work = *c.work, .began_another = true}));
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
