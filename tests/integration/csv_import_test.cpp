/*
 * Loads CSV files through the application's commands and checks the tables that result: column
 * names, column types, rows and error texts. Each test builds its own TestApp, connects with a
 * config naming a CSV file, and passes the returned id to the queries that follow. Results are
 * compared as whole JSON values, so row and column order count too. The input files are fixtures,
 * except in the last test, which writes its own and deletes it at the end.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "sql_test_support.hpp"

namespace dovra {
namespace {

using namespace testing::sql;
using testing::call;

// Only joins text and never looks at the disk, so FailureTexts can use it to name a file that does
// not exist.
std::string fixture(const std::string& name) {
  return std::string(DOVRA_FIXTURES_DIR) + "/csv/" + name;
}

TEST(CsvImport, LoadsEveryFieldAsText) {
  TestApp t;
  auto id = connect(t.app, csv_config(fixture("people.csv")));
  auto r = must_query(t.app, id, "any", "SELECT * FROM people");
  EXPECT_EQ(r["columns"], Json::parse(R"(["name","age","city"])"));
  // 007 stays text, an empty field is the empty text.
  EXPECT_EQ(r["rows"], Json::parse(R"([["Ada","36","London"],["Linus","007",""]])"));
  // One row per column, in table order: age is TEXT even though its values look like numbers.
  auto types = must_query(t.app, id, "", "SELECT type FROM pragma_table_info('people')");
  EXPECT_EQ(types["rows"], Json::parse(R"([["TEXT"],["TEXT"],["TEXT"]])"));
}

TEST(CsvImport, TableNamesAndShapes) {
  TestApp t;
  struct Case {
    std::string file;
    std::string sql;
    Json columns;
    Json rows;
  };
  // The table is named after the file without its extension, with the space replaced: "Sales
  // 2024.csv" is queried as Sales_2024.
  const Case cases[] = {
      {"Sales 2024.csv", "SELECT * FROM Sales_2024", Json::parse(R"(["id","name"])"),
       Json::parse(R"([["1","Widget"]])")},
      {"quoted_multiline.csv", "SELECT * FROM quoted_multiline",
       Json::parse(R"(["id","note","quote"])"),
       Json::parse(
           R"([["1","line one\nline two","say \"hi\", ok"],["2","a,b","plain"],["3","","  padded  "]])")},
      // No comma: one column named after the whole header line.
      {"semicolon.csv", "SELECT * FROM semicolon", Json::parse(R"(["name;age;city"])"),
       Json::parse(R"([["Ada;36;London"],["Linus;54;Helsinki"]])")},
      {"quote_in_header.csv", "SELECT * FROM quote_in_header", Json::parse(R"(["a\"b","plain"])"),
       Json::parse(R"([["x","y"]])")},
      {"bom.csv", "SELECT * FROM bom", Json::parse(R"(["name","value"])"),
       Json::parse(R"([["bom","1"]])")},
  };
  for (const auto& c : cases) {
    auto id = connect(t.app, csv_config(fixture(c.file)));
    auto r = must_query(t.app, id, "", c.sql);
    EXPECT_EQ(r["columns"], c.columns) << c.file;
    EXPECT_EQ(r["rows"], c.rows) << c.file;
  }
  // A header row only: the table and its columns, no rows.
  auto id = connect(t.app, csv_config(fixture("header_only.csv")));
  // count(*) gives a row even for an empty table, so [[0]] shows that the table exists.
  EXPECT_EQ(must_query(t.app, id, "", "SELECT count(*) FROM header_only")["rows"],
            Json::parse("[[0]]"));
  EXPECT_EQ(must_query(t.app, id, "", "SELECT name FROM pragma_table_info('header_only')")["rows"],
            Json::parse(R"([["a"],["b"],["c"]])"));
}

TEST(CsvImport, FailureTexts) {
  TestApp t;
  struct Case {
    // No path and an empty path are different cases: the first is reported as missing, the second
    // fails like a file that is not there.
    std::optional<std::string> path;
    std::string text;
    bool prefix_only;
  };
  const Case cases[] = {
      {std::nullopt, "CSV file path is required", false},
      {"", "Cannot open CSV file: No such file or directory (os error 2)", false},
      {fixture("does-not-exist.csv"),
       "Cannot open CSV file: No such file or directory (os error 2)", false},
      {fixture("empty.csv"), "CSV file has no columns", false},
      {fixture("extra_field.csv"),
       "CSV row error: data row 2 has 3 fields, but the header row has 2", false},
      {fixture("duplicate_headers.csv"), "Failed to create table: duplicate column name: a", false},
      {fixture("invalid_utf8.csv"), "CSV row error: invalid UTF-8 in field 2 of data row 2", false},
  };
  for (const auto& c : cases) {
    for (const char* command : {"connect", "test_connection"}) {
      auto a = call(t.app, command, {{"config", csv_config(c.path)}});
      EXPECT_FALSE(a.ok) << command;
      EXPECT_EQ(a.text, c.text) << command;
    }
  }
  // Seven cases through two commands make 14 failed calls, and none may leave a connection
  // registered.
  EXPECT_EQ(t.app.state.connections.size(), 0u);
}

TEST(CsvImport, ALargeFileLoadsInOneGoAndQueriesRunOnIt) {
  TestApp t;
  auto dir = testing::make_temp_dir("dovra-csv");
  auto path = dir / "big.csv";
  {
    // The enclosing block closes the stream, which flushes the last rows before connect reads the
    // file.
    std::ofstream out(path);
    out << "n,square,label\n";
    for (int i = 0; i < 20000; ++i) out << i << ',' << i * i << ",\"row " << i << "\"\n";
  }
  auto id = connect(t.app, csv_config(path.string()));
  // Without the CAST, max would compare n as text and give "9999" instead of 19999.
  auto r =
      must_query(t.app, id, "", "SELECT count(*), max(CAST(n AS INTEGER)), min(label) FROM big");
  EXPECT_EQ(r["rows"], Json::parse(R"([[20000, 19999, "row 0"]])"));
  // The page's edits run on the connection too.
  EXPECT_EQ(must_query(t.app, id, "", "UPDATE big SET label = 'x' WHERE n = '5'")["rows"],
            Json::parse("[[1]]"));
  EXPECT_EQ(call(t.app, "begin_transaction", {{"connectionId", id}, {"database", ""}}).text,
            "CSV data sources do not support transactions");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace dovra
