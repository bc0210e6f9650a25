/*
 * Checks how nesting depth is counted in JSON text and in parsed values, and what the database
 * codecs do beyond their bounds. Cells read from PostgreSQL and MySQL fall back to their text,
 * values on the way to BSON are refused, and BSON fields that are too deep come back as strings.
 * Inputs go up to 100,000 levels, where code that recursed once per level could exhaust the stack.
 * The last test covers the refusal of NUL characters in text.
 */
#include <gtest/gtest.h>

#include <string>

#include "db/mongo/mongo_codec.hpp"
#include "base/c_text.hpp"
#include "base/json.hpp"
#include "db/mysql/mysql_cell.hpp"
#include "db/postgres/pg_cell.hpp"

namespace dovra {
namespace {

// arrays(2) is "[[]]". Depth 0 gives an empty string, which is not JSON.
std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// objects(2) is {"a":{"a":1}}: the number at the bottom adds no level, so the depth equals the
// count of braces opened.
std::string objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

TEST(JsonDepth, TextAndValuesAreMeasuredWithoutRecursion) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  // Brackets inside strings do not count. In the fourth case an object, an array and an object
  // make 3; a scan that took the escaped quote for the end of the string would go on to count the
  // "[[" after it.
  const Case cases[] = {
      {"1", 0},
      {"\"[[[{{{\"", 0},
      {"[]", 1},
      {R"({"a": [1, {"b": "]]]\"[["}]})", 3},
      {arrays(100), 100},
      {objects(100), 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_text_depth(c.text), c.depth) << c.text;
    EXPECT_EQ(json_depth(Json::parse(c.text)), c.depth) << c.text;
  }
  // Counting stops past the bound, however deep the text goes.
  EXPECT_EQ(json_text_depth(arrays(100'000)), kMaxJsonDepth + 1);
  EXPECT_EQ(json_text_depth(std::string(100'000, '[')), kMaxJsonDepth + 1);
  // Parsing sets no depth limit of its own, so values this deep do reach json_depth.
  const Json deep = Json::parse(arrays(100'000));
  EXPECT_EQ(json_depth(deep), kMaxJsonDepth + 1);
  EXPECT_EQ(too_deep_text(), "nested deeper than 100 levels");
}

// A cell nested deeper than the bound is shown as its text; up to the bound
// it keeps its JSON reading.
TEST(JsonDepth, DeepJsonCellsAreShownAsTheirText) {
  const db::MySqlColumn json_column{MYSQL_TYPE_BLOB, 0, 0, 0, true};
  // 100 is the last depth read as JSON; from 101 on the cell must equal a JSON string holding the
  // whole text.
  for (std::size_t depth : {99u, 100u, 101u, 100'000u}) {
    const std::string text = arrays(depth);
    const Json pg = db::pg_text_to_json(3802, text);  // jsonb
    const Json my = db::mysql_cell_to_json(json_column, text);
    if (depth <= kMaxJsonDepth) {
      EXPECT_TRUE(pg.is_array()) << depth;
      EXPECT_TRUE(my.is_array()) << depth;
    } else {
      EXPECT_EQ(pg, Json(text)) << depth;
      EXPECT_EQ(my, Json(text)) << depth;
    }
    // The answer writer walks the cell; it must come back.
    EXPECT_FALSE(to_compact(pg).empty());
  }
}

TEST(JsonDepth, DeepMongoValuesAreRefusedWithOneText) {
  const std::string refused = "Invalid BSON value: nested deeper than 97 levels";
  // The bound here is lower than the one for cells: 98 and 100 levels would pass as a JSON cell
  // but are refused as BSON.
  for (std::size_t depth : {96u, 97u, 98u, 100u, 101u, 20'000u, 100'000u}) {
    auto document = db::json_to_document(Json::parse(objects(depth)));
    // This entry point takes text and the one above a parsed value; both must keep the same bound
    // and give the same error.
    auto value = db::json_or_string_to_bson(arrays(depth));
    if (depth <= 97) {
      EXPECT_TRUE(document.ok()) << depth << ": " << document.error();
      EXPECT_TRUE(value.ok()) << depth << ": " << value.error();
    } else {
      ASSERT_FALSE(document.ok()) << depth;
      EXPECT_EQ(document.error(), refused);
      ASSERT_FALSE(value.ok()) << depth;
      EXPECT_EQ(value.error(), refused);
    }
  }
  // Unfinished nesting is no JSON: it stays the text it is.
  auto text = db::json_or_string_to_bson(std::string(100'000, '['));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->get().value_type, BSON_TYPE_UTF8);
}

TEST(JsonDepth, DeepDocumentFieldsAreShownAsTheirText) {
  // {"shallow": 1, "deep": {"a": {"a": ... }}} 150 levels down.
  db::BsonPtr inner = db::new_bson();
  BSON_APPEND_INT32(inner.get(), "x", 1);
  // Each pass wraps the document built so far in a new one. The append copies the bytes, so the
  // old inner document can be released by the move.
  for (int i = 0; i < 150; ++i) {
    db::BsonPtr outer = db::new_bson();
    BSON_APPEND_DOCUMENT(outer.get(), "a", inner.get());
    inner = std::move(outer);
  }
  db::BsonPtr doc = db::new_bson();
  BSON_APPEND_INT32(doc.get(), "shallow", 1);
  BSON_APPEND_DOCUMENT(doc.get(), "deep", inner.get());
  const Json j = db::bson_to_relaxed_json(*doc);
  EXPECT_EQ(j["shallow"], 1);
  ASSERT_TRUE(j["deep"].is_string());
  // rfind with position 0 tests only the start of the string, so the 150 levels need not be
  // spelled out.
  EXPECT_EQ(j["deep"].get<std::string>().rfind("{ \"a\" : { \"a\" : ", 0), 0u);
}

TEST(NulText, RefusedWithItsNameNeverCut) {
  EXPECT_TRUE(refuse_nul("abc", "query").ok());
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "a".
  auto s = refuse_nul(std::string("a\0b", 3), "database name");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Invalid database name: it contains a NUL character");
}

}  // namespace
}  // namespace dovra
