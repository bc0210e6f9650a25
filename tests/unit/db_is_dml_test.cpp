/*
 * Checks which statements is_dml counts as changing data or schema, judging by the start of the
 * text alone. Leading white space is skipped, letter case is ignored, and one of a fixed set of
 * prefixes must follow at once. Create, drop, alter and truncate count too, so the answer is wider
 * than the usual meaning of DML.
 */
#include "db/is_dml.hpp"

#include <gtest/gtest.h>

namespace dovra::db {
namespace {

TEST(IsDml, ClassifiesByThePrefixAfterWhiteSpace) {
  struct Case {
    const char* sql;
    bool dml;
  };
  // A write hidden behind a comment or a WITH clause reads as false, so callers cannot take false
  // to mean read-only. Text shorter than a prefix, such as "ins", and a stray invalid byte also
  // give false.
  const Case cases[] = {
      {"insert into t values (1)", true},
      {"INSERT INTO t VALUES (1)", true},
      {"InSeRt into t", true},
      {"update t set a = 1", true},
      {"delete from t", true},
      {"replace into t values (1)", true},
      {"create table t (a int)", true},
      {"drop table t", true},
      {"alter table t add b int", true},
      {"truncate t", true},
      // A plain prefix: no word boundary is needed.
      {"dropped_items", true},
      {"updated", true},
      {" \t\n\r\v\finsert into t", true},
      // The other Unicode white space characters, in UTF-8.
      {"\u0085insert", true},
      {"\u00A0insert", true},
      {"\u1680insert", true},
      {"\u2000\u2005\u200Ainsert", true},
      {"\u2028\u2029insert", true},
      {"\u202F\u205F\u3000insert", true},
      // Not white space: zero-width space, BOM.
      {"\u200Binsert", false},
      {"\uFEFFinsert", false},
      // Comments are not skipped.
      {"-- note\ninsert into t values (1)", false},
      {"/* x */ delete from t", false},
      {"with x as (select 1) insert into t select * from x", false},
      {"select * from t", false},
      {"begin", false},
      {"commit", false},
      {"merge into t", false},
      {"grant all on t to u", false},
      {"set a = 1", false},
      {"call p()", false},
      {"", false},
      {"   \n\t", false},
      {"ins", false},
      {"\xFF insert", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dml(c.sql), c.dml) << c.sql;
}

}  // namespace
}  // namespace dovra::db
