#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace dovra {

// The JSON text of one answer, handed over in pieces as it is written, so
// that a large answer is never held whole. Used by one writing thread;
// fail() may come from any thread. A piece reaches the reader whole (never
// cut, maybe joined with the next), so each ends on a whole character.
class AnswerStream {
 public:
  virtual ~AnswerStream() = default;
  // Blocks while the reader is behind. False once the text is no longer
  // wanted (the page went away, or the call failed meanwhile): the writer
  // may stop producing.
  virtual bool write(std::string_view piece) = 0;
  // The text is complete (or, after fail(), ends with that error).
  virtual void finish() = 0;
  // The call failed after its text had begun: the reader gets `error_text`
  // instead of a value.
  virtual void fail(std::string error_text) = 0;
};

// The way back to the page for one call. Exactly one answer is delivered;
// any later one is dropped (a cancelled query answers "Query cancelled" at
// once and its task's own answer arrives later). Thread-safe.
//
// A value may also be delivered as a stream (begin_stream, then the
// stream's writes and finish). Once a stream has begun, resolve is dropped
// and reject ends the stream with its error text.
class Responder {
 public:
  virtual ~Responder() = default;
  // `json_text` is the compact JSON of the answer.
  bool resolve(std::string json_text) {
    State open = State::Open;
    if (!state_.compare_exchange_strong(open, State::Done)) return false;
    deliver_value(std::move(json_text));
    return true;
  }
  bool reject(std::string error_text) {
    State open = State::Open;
    if (state_.compare_exchange_strong(open, State::Done)) {
      deliver_error(std::move(error_text));
      return true;
    }
    std::shared_ptr<AnswerStream> s;
    {
      std::lock_guard lock(stream_mutex_);
      State streaming = State::Streaming;
      if (!state_.compare_exchange_strong(streaming, State::Done)) return false;
      s = stream_.lock();
    }
    if (s) s->fail(std::move(error_text));
    return true;
  }
  // Nullptr when the call was already answered or this responder takes
  // whole answers only; the caller then resolves with the whole text.
  std::shared_ptr<AnswerStream> begin_stream() {
    if (!streams()) return nullptr;
    std::lock_guard lock(stream_mutex_);
    State open = State::Open;
    if (!state_.compare_exchange_strong(open, State::Streaming)) return nullptr;
    auto s = open_stream();
    stream_ = s;
    return s;
  }
  bool answered() const { return state_.load() != State::Open; }

 protected:
  virtual void deliver_value(std::string json_text) = 0;
  virtual void deliver_error(std::string error_text) = 0;
  virtual bool streams() const { return false; }
  // Called at most once, when streams() is true. Never nullptr.
  virtual std::shared_ptr<AnswerStream> open_stream() { return nullptr; }

 private:
  enum class State { Open, Streaming, Done };
  std::atomic<State> state_{State::Open};
  // Guards the turn to Streaming together with stream_, so a reject that
  // sees Streaming always finds the stream to fail.
  std::mutex stream_mutex_;
  std::weak_ptr<AnswerStream> stream_;
};

}  // namespace dovra
