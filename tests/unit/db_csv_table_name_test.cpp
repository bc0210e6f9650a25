/*
 * Checks how a CSV path becomes a table name, first from a bare path and then from connection
 * settings. The name is the last path component without its final extension, with characters that
 * are neither letters, numeric nor underscores replaced by underscores.
 */
#include <gtest/gtest.h>

#include "db/sqlite/csv_import.hpp"

namespace dovra::db {
namespace {

TEST(CsvTableName, FromThePathsStem) {
  struct Case {
    const char* path;
    const char* table;
  };
  // In "a-b.c.csv" just the last extension goes, leaving a-b.c and so a_b_c. A leading dot starts
  // no extension, so ".csv" keeps its whole name. Paths that end in no usable name fall back to
  // "data".
  const Case cases[] = {
      {"/home/u/Sales 2024.csv", "Sales_2024"},
      {"a-b.c.csv", "a_b_c"},
      {".csv", "_csv"},
      {"/data/.hidden", "_hidden"},
      {"archive.", "archive"},
      {"no_extension", "no_extension"},
      {"dir.v2/report.csv", "report"},
      {"trailing/slash/", "slash"},
      {"x/./", "x"},
      {"..csv", "_"},
      {"caf\xC3\xA9.csv", "caf\xC3\xA9"},                            // é is a letter
      {"e\xCC\x81.csv", "e_"},                                       // a combining accent is not
      {"\xE0\xA4\xB9\xE0\xA4\xBF.csv", "\xE0\xA4\xB9\xE0\xA4\xBF"},  // a Devanagari vowel sign is
      {"\xC2\xBD\xE2\x85\xA0.csv", "\xC2\xBD\xE2\x85\xA0"},          // ½ and Ⅰ are numeric
      {"\xE6\x95\xB0\xE6\x8D\xAE.csv", "\xE6\x95\xB0\xE6\x8D\xAE"},  // CJK letters
      {"a\"b'c;d.csv", "a_b_c_d"},
      {"", "data"},
      {"/", "data"},
      {"a/..", "data"},
      {"..", "data"},
      {".", "data"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_table_name_for_path(c.path), c.table) << c.path;
}

TEST(CsvTableName, FromTheSettings) {
  models::ConnectionConfig c;
  c.db_type = "csv";
  c.database = "ignored";
  // With no filename set the fallback applies; the database field is not consulted.
  EXPECT_EQ(csv_table_name(c), "data");
  c.filename = "/tmp/My File.CSV";
  EXPECT_EQ(csv_table_name(c), "My_File");
}

}  // namespace
}  // namespace dovra::db
