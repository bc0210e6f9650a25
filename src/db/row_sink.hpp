#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "lib/responder.hpp"
#include "base/result.hpp"
#include "models/query_result.hpp"

namespace dovra::db {

// Where a statement's result goes while it is mapped: as a QueryResult, or
// straight into the compact JSON text of the answer, so that a large result
// is not held a second time as JSON values. The calls come in this order:
// columns (only when there is a first row), row for each row, finish. After
// a failure the sink holds nothing of use.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void columns(std::vector<std::string> names) = 0;
  // One row's cells by position; the sink may move from them.
  virtual void row(std::vector<Json>& cells) = 0;
  // The statement ended a transaction: one it left open outside a
  // transaction tab (rolled back), or the tab's own. Said before finish, and
  // in a transaction tab also before a failure it met afterwards returns.
  virtual void transaction_ended(std::string text) = 0;
  virtual void finish(std::uint64_t row_count, std::uint64_t execution_time_ms) = 0;
};

class QueryResultSink : public RowSink {
 public:
  void columns(std::vector<std::string> names) override { result.columns = std::move(names); }
  void row(std::vector<Json>& cells) override;
  void transaction_ended(std::string text) override { result.transaction_ended = std::move(text); }
  void finish(std::uint64_t row_count, std::uint64_t execution_time_ms) override {
    result.row_count = row_count;
    result.execution_time_ms = execution_time_ms;
  }
  models::QueryResult result;
};

// The rows of one path that writes into a RowSink, gathered whole: `run` is
// called once with the sink (an execute_* path bound to its pool and text).
template <class Run>
Result<models::QueryResult> collect_rows(Run&& run) {
  QueryResultSink sink;
  Status st = std::forward<Run>(run)(static_cast<RowSink&>(sink));
  if (!st) return std::move(st).take_error();
  return std::move(sink.result);
}

// Writes exactly what to_compact of the QueryResult's JSON form would. Given
// a responder that takes streams, a text that grows beyond its piece size
// is handed to it in pieces as the rows are written (answer() then only ends
// the stream), so a large answer is never held whole. Every piece but the
// last ends after a whole row: the first is {"columns":[…],"rows":[ and
// rows, each later one a comma and rows, and the last holds the rest, so the
// page reads each piece as it comes.
class AnswerTextSink : public RowSink {
 public:
  // Text gathers until `piece` bytes before it is passed on as a piece.
  explicit AnswerTextSink(std::shared_ptr<Responder> responder = nullptr,
                          std::size_t piece = kStreamPiece);
  ~AnswerTextSink() override;
  void columns(std::vector<std::string> names) override;
  void row(std::vector<Json>& cells) override;
  void transaction_ended(std::string text) override { ended_ = std::move(text); }
  void finish(std::uint64_t row_count, std::uint64_t execution_time_ms) override;
  // Whether the statement ended a transaction (transaction_ended was said).
  bool ended_transaction() const { return ended_.has_value(); }
  // Delivers the finished text: the stream's last piece, or the whole text.
  void answer(Responder& responder);
  // The whole text, when no stream was given.
  std::string take() { return std::move(text_); }
  // Called once, on the writer's thread, when the text turns out to be no
  // longer wanted (the page gave up on it or went, the call was answered
  // meanwhile): what produces the rows can stop at once.
  void when_unwanted(std::function<void()> stop) { stop_ = std::move(stop); }

  // A query's rows: the first of them reach the page early.
  static constexpr std::size_t kStreamPiece = 64 * 1024;
  // A result built whole has no early rows to show: the larger piece keeps
  // a page of rows in one answer, and every further piece costs the page a
  // round trip that waits behind its frames.
  static constexpr std::size_t kWholePiece = 256 * 1024;

 private:
  void write(const Json& value);
  void pass_on();
  void give_up();
  std::string text_;
  std::size_t piece_;
  std::shared_ptr<Responder> responder_;
  std::shared_ptr<AnswerStream> stream_;
  bool unwanted_ = false;  // the call was answered meanwhile: nothing is kept
  std::function<void()> stop_;
  bool has_columns_ = false;
  bool has_rows_ = false;
  std::optional<std::string> ended_;
  struct Writer;
  std::unique_ptr<Writer> writer_;
};

// A result built whole (MongoDB, Redis, table pages), into the sink. Its
// column names go in even without rows: these results name their columns
// either way.
void write_result(RowSink& sink, models::QueryResult&& result);

// The one-cell result of the data-changing paths.
void write_rows_affected(RowSink& sink, std::uint64_t n, std::uint64_t execution_time_ms);

}  // namespace dovra::db
