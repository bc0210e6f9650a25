/*
 * Checks two pure string builders: one wraps a name in a quote character, the other places such a
 * quoted column in an ORDER BY clause with a direction. The tests compare complete output strings,
 * so the leading space and the quoting count too, and no database is needed.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/order_clause.hpp"
#include "db/sql_identifier.hpp"

namespace dovra::db {
namespace {

using Opt = std::optional<std::string>;

TEST(OrderClause, DirectionAndEmptyColumn) {
  struct Case {
    Opt col;
    Opt dir;
    const char* clause;
  };
  const Case cases[] = {
      {std::nullopt, "desc", ""},
      {"", "desc", ""},
      {"id", std::nullopt, " ORDER BY \"id\" ASC"},
      {"id", "asc", " ORDER BY \"id\" ASC"},
      {"id", "desc", " ORDER BY \"id\" DESC"},
      {"id", "DESC", " ORDER BY \"id\" DESC"},
      {"id", "Desc", " ORDER BY \"id\" DESC"},
      {"id", "dEsC", " ORDER BY \"id\" DESC"},
      {"id", "descending", " ORDER BY \"id\" ASC"},
      {"id", " desc", " ORDER BY \"id\" ASC"},
      {"id", "desc ", " ORDER BY \"id\" ASC"},
      {"id", "", " ORDER BY \"id\" ASC"},
      // Only ASCII letters fold: a long s (U+017F) is not an s.
      {"id",
       "de\xC5\xBF"
       "c",
       " ORDER BY \"id\" ASC"},
      {"id", "DES\xC3", " ORDER BY \"id\" ASC"},
  };
  // A missing column and an empty one both give no clause, even with a direction set. Matching is
  // on the whole word: "Desc" sorts descending, while " desc" is not trimmed and falls back to
  // ASC.
  for (const auto& c : cases) {
    EXPECT_EQ(build_order_clause(c.col, c.dir, kAnsiQuote), c.clause)
        << (c.col ? *c.col : "(none)") << " / " << (c.dir ? *c.dir : "(none)");
  }
}

TEST(OrderClause, OnlyTheEnginesQuoteCharacterIsDoubled) {
  EXPECT_EQ(build_order_clause("we\"ird`", "desc", kAnsiQuote), " ORDER BY \"we\"\"ird`\" DESC");
  // The name's own backtick is doubled and the closing one follows, hence three in a row; the
  // double quote passes unchanged.
  EXPECT_EQ(build_order_clause("we\"ird`", "desc", kMySqlQuote), " ORDER BY `we\"ird``` DESC");
  EXPECT_EQ(build_order_clause("x\" DESC; DROP TABLE t; --", std::nullopt, kAnsiQuote),
            " ORDER BY \"x\"\" DESC; DROP TABLE t; --\" ASC");
}

TEST(SqlIdentifier, QuotesAndDoublesEveryQuoteCharacter) {
  struct Case {
    const char* name;
    char quote;
    const char* quoted;
  };
  // A name of one quote gives four: the opening one, the doubled pair and the closing one.
  const Case cases[] = {
      {"", '"', "\"\""},
      {"plain", '"', "\"plain\""},
      {"\"", '"', "\"\"\"\""},
      {"a\"\"b", '"', "\"a\"\"\"\"b\""},
      {"it's", '"', "\"it's\""},
      {"Mixed Case", '`', "`Mixed Case`"},
      {"a`b\"c", '`', "`a``b\"c`"},
      {"caf\xC3\xA9", '"', "\"caf\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_identifier(c.name, c.quote), c.quoted) << c.name;
}

}  // namespace
}  // namespace dovra::db
