/*
 * Receives a query's result row by row, either gathering it in a QueryResult or writing it as JSON
 * text. AnswerTextSink opens the object in its constructor, and columns, row and finish append to
 * the same buffer, so they must be called in that order, with answer last. Once the buffer reaches
 * the piece size, pass_on sends it to a stream if the responder offers one; otherwise the whole
 * text waits for answer.
 */
#include "db/row_sink.hpp"

#include "db/cell_text.hpp"

#include <nlohmann/detail/output/output_adapters.hpp>
#include <nlohmann/detail/output/serializer.hpp>

#include <utility>

namespace dovra::db {

void QueryResultSink::row(std::vector<Json>& cells) {
  result.rows.push_back(std::move(cells));
  cells = {};
}

// One serializer for the whole answer, the one Json::dump uses, with the
// same settings as to_compact (invalid UTF-8 replaced, not refused).
struct AnswerTextSink::Writer {
  explicit Writer(std::string& out)
      : serializer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                   Json::error_handler_t::replace) {}
  nlohmann::detail::serializer<Json> serializer;
};

// The writer keeps a reference to text_, so that string object must stay in place as long as the
// writer does.
AnswerTextSink::AnswerTextSink(std::shared_ptr<Responder> responder, std::size_t piece)
    : piece_(piece), responder_(std::move(responder)), writer_(std::make_unique<Writer>(text_)) {
  text_ = "{\"columns\":";
}

void AnswerTextSink::pass_on() {
  if (responder_ == nullptr) return;
  if (!unwanted_ && stream_ == nullptr) {
    stream_ = responder_->begin_stream();
    if (stream_ == nullptr) {
      // A responder that takes whole answers only keeps gathering; one
      // already answered (a cancelled query) needs nothing more.
      if (responder_->answered()) give_up();
      else responder_ = nullptr;
    }
  }
  // A refused write means nobody takes the answer any more. Text is dropped once it is streamed or
  // unwanted, but kept when whole answers are gathered, as it is then the only copy.
  if (!unwanted_ && stream_ != nullptr && !stream_->write(text_)) give_up();
  if (unwanted_ || stream_ != nullptr) text_.clear();
}

void AnswerTextSink::give_up() {
  unwanted_ = true;
  // The callback is taken out of stop_ before it runs, so a repeated give_up does not call it
  // twice.
  if (auto stop = std::exchange(stop_, nullptr)) stop();
}

// Needs finish first, which closes the JSON object. An open stream is finished even when the
// answer is unwanted.
void AnswerTextSink::answer(Responder& responder) {
  if (stream_ == nullptr) {
    responder.resolve(std::move(text_));
    return;
  }
  if (!unwanted_) stream_->write(text_);
  text_.clear();
  stream_->finish();
}

// Defined below Writer because deleting it through the unique_ptr needs the complete type.
AnswerTextSink::~AnswerTextSink() = default;

void AnswerTextSink::write(const Json& value) {
  if (auto digits = exact_number_text(value)) {
    text_ += *digits;
    return;
  }
  writer_->serializer.dump(value, false, false, 0);
}

void AnswerTextSink::columns(std::vector<std::string> names) {
  write(Json(std::move(names)));
  text_ += ",\"rows\":[";
  has_columns_ = true;
}

void AnswerTextSink::row(std::vector<Json>& cells) {
  // Rows without columns (documents with no field left) still follow the
  // column list, as in the whole answer.
  if (!has_columns_) columns({});
  text_ += has_rows_ ? ",[" : "[";
  has_rows_ = true;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text_ += ',';
    write(cells[i]);
  }
  text_ += ']';
  cells.clear();
  // Checked only after a full row, so a piece can exceed the set size by part of a row.
  if (text_.size() >= piece_) pass_on();
}

void AnswerTextSink::finish(std::uint64_t row_count, std::uint64_t execution_time_ms) {
  if (!has_columns_) text_ += "[],\"rows\":[";
  text_ += "],\"row_count\":";
  text_ += std::to_string(row_count);
  text_ += ",\"execution_time_ms\":";
  text_ += std::to_string(execution_time_ms);
  if (ended_) {
    text_ += ",\"transaction_ended\":";
    write(Json(*ended_));
  }
  text_ += '}';
}

void write_result(RowSink& sink, models::QueryResult&& result) {
  if (!result.columns.empty()) sink.columns(std::move(result.columns));
  for (auto& row : result.rows) sink.row(row);
  // Must come before finish, which writes this field into the text.
  if (result.transaction_ended) sink.transaction_ended(std::move(*result.transaction_ended));
  sink.finish(result.row_count, result.execution_time_ms);
}

void write_rows_affected(RowSink& sink, std::uint64_t n, std::uint64_t execution_time_ms) {
  sink.columns({"rows_affected"});
  std::vector<Json> cells{Json(n)};
  sink.row(cells);
  sink.finish(n, execution_time_ms);
}

}  // namespace dovra::db
