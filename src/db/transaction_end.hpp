#pragma once

#include <string>
#include <string_view>

namespace dovra::db {

// What became of a transaction tab's work when a statement of a typed text
// ended the transaction at the server.
enum class EndedWork {
  // A COMMIT, or a statement the server commits the work before (MySQL's
  // DDL, LOCK TABLES, BEGIN inside a transaction), even one that then fails.
  Committed,
  // A ROLLBACK, a COMMIT the server answered with one, a failure after
  // which the server rolled the transaction back.
  RolledBack,
  // The server does not say: a procedure may have done either.
  Unknown,
};

// How a typed text ended the transaction its tab opened, as the server
// reported it statement by statement. One rule for every engine: the tab
// leaves the transaction whenever its text ended it, also when the same text
// began another, which the tab does not take up: closing the tab's
// connection rolls that one back.
struct TransactionEnd {
  EndedWork work = EndedWork::Unknown;
  // The text's failing statement ended it itself.
  bool by_failure = false;
  // Statements after the end that changed something ran on their own,
  // outside any transaction: the server kept what they did.
  bool ran_on_own = false;
  // The server held another transaction when the text was done.
  bool began_another = false;
};

// Said with the answer of a text that succeeded.
std::string ended_notice(const TransactionEnd& end);
// The error of a text that failed with `error`. It begins "Transaction
// rolled back: " or "Transaction ended: ", on which the page leaves
// transaction mode; a statement whose failure rolled the transaction back
// answers "Transaction rolled back: " and the server's text, as before.
std::string ended_error(const TransactionEnd& end, std::string_view error);

}  // namespace dovra::db
