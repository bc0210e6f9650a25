#include "db/row_sink.hpp"

#include <gtest/gtest.h>

#include "db/cell_text.hpp"
#include "support/fake_host.hpp"

#include <functional>
#include <memory>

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
  EXPECT_EQ(text.take(), to_compact(Json(values.result)));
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

namespace dovra::db {
namespace {

// A responder whose stream keeps what it is given.
class StreamingResponder : public Responder {
 public:
  struct Collector : AnswerStream {
    bool write(std::string_view piece) override {
      if (failed) return false;
      text.append(piece);
      writes.emplace_back(piece);
      ++pieces;
      return true;
    }
    void finish() override { ++finished; }
    void fail(std::string error_text) override {
      failed = true;
      error = std::move(error_text);
    }
    std::string text;
    std::vector<std::string> writes;
    int pieces = 0;
    int finished = 0;
    bool failed = false;
    std::string error;
  };
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  std::string whole;
  int resolved = 0;

 protected:
  void deliver_value(std::string json_text) override {
    whole = std::move(json_text);
    ++resolved;
  }
  void deliver_error(std::string) override {}
  bool streams() const override { return true; }
  std::shared_ptr<AnswerStream> open_stream() override { return collector; }
};

// Rows of about 100 bytes each.
void write_rows(AnswerTextSink& sink, int n, const std::function<void(int)>& after_row = {}) {
  sink.columns({"n", "text"});
  for (int i = 0; i < n; ++i) {
    std::vector<Json> cells{Json(i), Json(std::string(90, 'x'))};
    sink.row(cells);
    if (after_row) after_row(i);
  }
  sink.finish(static_cast<std::uint64_t>(n), 1);
}

TEST(AnswerTextSink, StreamsALargeAnswerInPiecesWithTheSameText) {
  auto responder = std::make_shared<StreamingResponder>();
  AnswerTextSink streamed(responder);
  AnswerTextSink whole;
  write_rows(streamed, 50000);
  write_rows(whole, 50000);
  streamed.answer(*responder);
  EXPECT_EQ(responder->collector->text, whole.take());
  EXPECT_GE(responder->collector->pieces, 4);
  EXPECT_EQ(responder->collector->finished, 1);
  EXPECT_EQ(responder->resolved, 0);
  EXPECT_FALSE(responder->resolve("null")) << "a streamed call is answered";
}

// The page reads each piece as it comes: the first is the start and whole
// rows, each later one a comma and whole rows, the last the rest.
TEST(AnswerTextSink, EveryStreamedPieceButTheLastEndsAfterAWholeRow) {
  auto responder = std::make_shared<StreamingResponder>();
  AnswerTextSink sink(responder);
  sink.columns({"n", "s"});
  for (int i = 0; i < 20000; ++i) {
    // Text that looks like the end of a row, and characters of several bytes.
    std::vector<Json> cells{Json(i), Json(std::string(i % 50, 'x') + "],[\"é✓")};
    sink.row(cells);
  }
  sink.finish(20000, 1);
  sink.answer(*responder);
  const auto& writes = responder->collector->writes;
  ASSERT_GE(writes.size(), 3u);
  std::size_t rows = 0;
  auto count = [&](const Json& v) { rows += v["rows"].size(); };
  count(Json::parse(writes.front() + "]}"));
  for (std::size_t i = 1; i + 1 < writes.size(); ++i) {
    ASSERT_EQ(writes[i][0], ',');
    count(Json::parse("{\"rows\":[" + writes[i].substr(1) + "]}"));
  }
  const std::string& end = writes.back();
  Json last = Json::parse("{\"rows\":[" + end.substr(end[0] == ',' ? 1 : 0));
  count(last);
  EXPECT_EQ(last["row_count"], 20000);
  EXPECT_EQ(rows, 20000u);
}

// Documents with no field left: rows without columns, and no column list
// from the engine. Whole or streamed, the text is that of the JSON form.
TEST(AnswerTextSink, RowsWithoutColumnsAreEmptyRowsWholeOrStreamed) {
  for (int n : {1, 3, 40000}) {
    SCOPED_TRACE(n);
    QueryResultSink values;
    AnswerTextSink whole;
    auto responder = std::make_shared<StreamingResponder>();
    AnswerTextSink streamed(responder);
    for (RowSink* sink : {static_cast<RowSink*>(&values), static_cast<RowSink*>(&whole),
                          static_cast<RowSink*>(&streamed)}) {
      for (int i = 0; i < n; ++i) {
        std::vector<Json> none;
        sink->row(none);
      }
      sink->finish(static_cast<std::uint64_t>(n), 3);
    }
    streamed.answer(*responder);
    const std::string expected = to_compact(Json(values.result));
    EXPECT_EQ(Json::parse(expected)["rows"].size(), static_cast<std::size_t>(n));
    EXPECT_EQ(whole.take(), expected);
    EXPECT_EQ(responder->resolved ? responder->whole : responder->collector->text, expected);
    if (n == 40000) {
      EXPECT_GT(responder->collector->pieces, 0) << "long enough to stream";
    }
  }
}

TEST(AnswerTextSink, SaysOnceWhenItsTextIsNoLongerWanted) {
  auto responder = std::make_shared<StreamingResponder>();
  AnswerTextSink sink(responder);
  int stops = 0;
  int pieces_at_stop = -1;
  sink.when_unwanted([&] {
    ++stops;
    pieces_at_stop = responder->collector->pieces;
  });
  write_rows(sink, 50000, [&](int i) {
    if (i == 20000) responder->collector->failed = true;  // the page gave up
  });
  sink.answer(*responder);
  EXPECT_EQ(stops, 1);
  EXPECT_GT(pieces_at_stop, 0);

  // A call answered before its text began (a cancel that came first).
  auto answered = std::make_shared<StreamingResponder>();
  answered->reject("Query cancelled");
  AnswerTextSink late(answered);
  int late_stops = 0;
  late.when_unwanted([&] { ++late_stops; });
  write_rows(late, 50000);
  EXPECT_EQ(late_stops, 1);
}

TEST(AnswerTextSink, AnswersASmallResultWhole) {
  auto responder = std::make_shared<StreamingResponder>();
  AnswerTextSink sink(responder);
  write_rows(sink, 10);
  sink.answer(*responder);
  EXPECT_EQ(responder->resolved, 1);
  EXPECT_EQ(responder->collector->pieces, 0);
  EXPECT_EQ(Json::parse(responder->whole)["row_count"], 10);
}

// A query's rows stream from the first 64 KiB; a result built whole (a table
// page) gathers up to the larger piece, so a page of rows is one answer and
// costs the page one round trip.
TEST(AnswerTextSink, GathersUpToItsPieceSizeBeforeStreaming) {
  struct Case {
    int rows;
    std::size_t piece;
    bool streams;
  };
  for (const Case c : {Case{1500, AnswerTextSink::kStreamPiece, true}, Case{1500, AnswerTextSink::kWholePiece, false},
                       Case{6000, AnswerTextSink::kWholePiece, true}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, pieces of " << c.piece);
    auto responder = std::make_shared<StreamingResponder>();
    AnswerTextSink sink(responder, c.piece);
    AnswerTextSink whole;
    write_rows(sink, c.rows);
    write_rows(whole, c.rows);
    sink.answer(*responder);
    const std::string expected = whole.take();
    EXPECT_GT(expected.size(), AnswerTextSink::kStreamPiece);
    if (!c.streams) {
      EXPECT_EQ(responder->resolved, 1);
      EXPECT_EQ(responder->collector->pieces, 0);
      EXPECT_EQ(responder->whole, expected);
      continue;
    }
    EXPECT_GT(responder->collector->pieces, 0);
    EXPECT_EQ(responder->collector->text, expected);
    const auto& writes = responder->collector->writes;
    for (std::size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_GE(writes[i].size(), c.piece) << "piece " << i;
  }
}

TEST(AnswerTextSink, AFailureAfterTheTextBeganEndsTheStreamWithIt) {
  auto responder = std::make_shared<StreamingResponder>();
  AnswerTextSink sink(responder);
  int pieces_at_cancel = -1;
  write_rows(sink, 50000, [&](int i) {
    if (i == 20000) {
      pieces_at_cancel = responder->collector->pieces;
      EXPECT_TRUE(responder->reject("Query cancelled"));
    }
  });
  sink.answer(*responder);
  EXPECT_GT(pieces_at_cancel, 0);
  EXPECT_EQ(responder->collector->pieces, pieces_at_cancel) << "nothing is written after the failure";
  EXPECT_EQ(responder->collector->error, "Query cancelled");
  EXPECT_FALSE(responder->reject("later")) << "exactly one answer";
}

TEST(AnswerTextSink, KeepsNothingForACallAnsweredBeforeItsText) {
  auto responder = std::make_shared<StreamingResponder>();
  responder->reject("Query cancelled");
  AnswerTextSink sink(responder);
  write_rows(sink, 50000);
  EXPECT_LT(sink.take().size(), AnswerTextSink::kStreamPiece);
  EXPECT_EQ(responder->collector->pieces, 0);
}

TEST(AnswerTextSink, GathersTheWholeTextForAResponderThatDoesNotStream) {
  auto responder = std::make_shared<testing::CapturingResponder>();
  auto answer = responder->future();
  AnswerTextSink sink(responder);
  write_rows(sink, 20000);
  sink.answer(*responder);
  EXPECT_EQ(Json::parse(answer.get().text)["rows"].size(), 20000u);
}

}  // namespace
}  // namespace dovra::db

namespace dovra::db {
namespace {

// Numbers no JSON number type here holds go out as their digits, and what
// became of a transaction follows the counts: the same text whole and
// streamed, so the page's reader gets every digit either way.
TEST(AnswerTextSink, ExactNumbersAndAnEndedTransactionInBothForms) {
  const std::string huge = "-123456789012345678901234567890";
  auto write = [&](AnswerTextSink& sink, int n) {
    sink.columns({"k"});
    for (int i = 0; i < n; ++i) {
      std::vector<Json> cells{exact_number(huge)};
      sink.row(cells);
    }
    sink.transaction_ended("rolled back");
    sink.finish(static_cast<std::uint64_t>(n), 3);
  };
  AnswerTextSink small;
  write(small, 1);
  EXPECT_TRUE(small.ended_transaction());
  EXPECT_EQ(small.take(), R"({"columns":["k"],"rows":[[)" + huge +
                              R"(]],"row_count":1,"execution_time_ms":3,"transaction_ended":"rolled back"})");

  auto responder = std::make_shared<StreamingResponder>();
  AnswerTextSink streamed(responder);
  AnswerTextSink whole;
  write(streamed, 20000);
  write(whole, 20000);
  streamed.answer(*responder);
  EXPECT_GE(responder->collector->pieces, 2);
  const std::string text = whole.take();
  EXPECT_EQ(responder->collector->text, text);
  EXPECT_NE(text.find("[" + huge + "],[" + huge + "]"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 35), R"(,"transaction_ended":"rolled back"})");

  // Any other value keeps its JSON form.
  EXPECT_FALSE(exact_number_text(Json::binary({1, 2})).has_value());
  EXPECT_EQ(*exact_number_text(exact_number("12")), "12");
}

}  // namespace
}  // namespace dovra::db
