/*
 * Builds the sentences a user reads when a typed text has ended its transaction, one wording for a
 * text that succeeded and one for a text that failed. Both choose their words by what became of
 * the work, and share a helper for what happened later in the text. Nothing here keeps state or
 * talks to a server.
 */
#include "db/transaction_end.hpp"

namespace dovra::db {

namespace {

// What the text did after the end, as clauses of one sentence.
std::string after_the_end(const TransactionEnd& end) {
  // Each clause brings its own leading "; " and no full stop, so the result may be empty and the
  // caller supplies the ending.
  std::string s;
  if (end.ran_on_own) s += "; the statements after that ran on their own, and what they changed is saved";
  if (end.began_another) s += "; another transaction the text began is rolled back, with what it held";
  return s;
}

}  // namespace

std::string ended_notice(const TransactionEnd& end) {
  std::string s;
  switch (end.work) {
    case EndedWork::Committed:
      s = "The server committed the work so far with this text: it is saved";
      break;
    case EndedWork::RolledBack:
      s = "The server rolled back the work so far with this text: it is undone";
      break;
    case EndedWork::Unknown:
      s = "The server ended the transaction during this text with an outcome that cannot be told "
          "from here: the work so far may or may not be saved";
      break;
  }
  return s + after_the_end(end) + ". The tab has left the transaction.";
}

std::string ended_error(const TransactionEnd& end, std::string_view error) {
  std::string s = end.work == EndedWork::RolledBack ? "Transaction rolled back: "
                                                    : "Transaction ended: ";
  if (end.by_failure) {
    if (end.work == EndedWork::Committed)
      s += "the server committed the work so far before this statement, which then failed";
    if (end.work == EndedWork::Unknown)
      s += "the transaction ended during this statement, which then failed, with an outcome "
           "that cannot be told from here";
    // For RolledBack neither clause above was added and the prefix already ends in ": ", so a
    // second one would double it: the error "deadlock" gives "Transaction rolled back: deadlock".
    if (end.work != EndedWork::RolledBack) s += ": ";
    return s.append(error);
  }
  switch (end.work) {
    case EndedWork::Committed:
      s += "the work so far was committed by a statement of this text";
      break;
    case EndedWork::RolledBack:
      s += "the work so far was rolled back by a statement of this text";
      break;
    case EndedWork::Unknown:
      s += "the transaction ended during this text with an outcome that cannot be told from here";
      break;
  }
  return s + after_the_end(end) + "; then a statement failed: " + std::string(error);
}

}  // namespace dovra::db
