#include "db/row_sink.hpp"

#include <gtest/gtest.h>

#include "db/query_result_json.hpp"

namespace dovra::db {
namespace {

// The streamed answer must be byte for byte what the JSON form gives.
void expect_same(const std::vector<std::string>& columns,
                 const std::vector<std::vector<Json>>& rows, std::uint64_t row_count,
                 std::uint64_t ms) {
  QueryResultSink values;
  AnswerTextSink text;
  for (RowSink* sink : {static_cast<RowSink*>(&values), static_cast<RowSink*>(&text)}) {
    if (!rows.empty()) sink->columns(columns);
    for (auto row : rows) sink->row(row);
    sink->finish(row_count, ms);
  }
  EXPECT_EQ(text.take(), to_compact(query_result_json(std::move(values.result))));
}

TEST(RowSink, StreamedTextEqualsTheCompactForm) {
  expect_same({}, {}, 0, 7);
  expect_same({"rows_affected"}, {{Json(std::uint64_t{18446744073709551615u})}},
              18446744073709551615u, 0);
  expect_same(
      {"a", "a", "b\"c", "é"},
      {{Json(1), Json(-2.5), Json("x\n\"y\"\\\u0001\u007f/"), Json(nullptr)},
       {Json(true), Json(1e300), Json("bad \xff utf-8"), Json::parse(R"({"k":[1,{"z":null}]})")},
       {Json(0.1), Json(100.0), Json(""), Json::array()}},
      3, 12345);
}

}  // namespace
}  // namespace dovra::db
