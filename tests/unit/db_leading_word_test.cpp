/*
 * Checks the reader that lowercases the first words of a statement after skipping blanks and
 * comments, in both the list form and the single-word form.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/leading_word.hpp"

namespace dovra::db {
namespace {

TEST(LeadingWord, ReadsTheFirstWordsPastBlanksAndComments) {
  struct Case {
    std::string sql;
    bool nested;  // block comments nest, as PostgreSQL reads them
    std::vector<std::string> words;  // at most three
  };
  for (const Case& c : {
           // The same text under both comment rules: without nesting the comment ends at the first
           // closing mark, so "comment" becomes the first word.
           Case{"COMMIT", false, {"commit"}},
           Case{"  -- why\n# and\n/* how */ Rollback Work TO s", false, {"rollback", "work", "to"}},
           Case{"/* a /* nested */ comment */ COMMIT", true, {"commit"}},
           Case{"/* a /* nested */ comment */ COMMIT", false, {"comment"}},
           Case{"/* never closed /* */", true, {}},
           Case{"PREPARE TRANSACTION 'x'", true, {"prepare", "transaction"}},
           Case{"CREATE /* x */ TEMPORARY\nTABLE t", false, {"create", "temporary", "table"}},
           Case{"CALL p()", false, {"call", "p"}},
           Case{"set @@autocommit = 1", false, {"set"}},
           Case{"  ", false, {}},
       }) {
    SCOPED_TRACE(c.sql);
    // Reading stops at three words or at the first thing that is not a word, such as the @@ after
    // set.
    EXPECT_EQ(leading_words(c.sql, 3, c.nested), c.words);
    EXPECT_EQ(leading_word(c.sql, c.nested), c.words.empty() ? "" : c.words[0]);
  }
}

}  // namespace
}  // namespace dovra::db
