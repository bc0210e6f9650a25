#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/responder.hpp"

namespace dovra {

// The streamed answers whose pieces the page has still to fetch. A writer
// writes its answer's text into a stream; the page fetches it piece by
// piece, each piece once it has the one before, so that no other call's
// answer ever queues behind a whole large answer.
//
// A piece is made of whole writes, never a cut one: a writer that writes
// whole rows (see db/row_sink) gives the page pieces it can read one by one.
// The newest write is held back until another follows or the text ends, so
// the last piece always carries the text's end. The writer waits while
// kQueueLimit bytes wait to be fetched, so an answer nobody fetches holds at
// most that much and one write. A writer that waits has its next write in
// hand, so the write held back is then known not to be the last and may be
// fetched: a single write of the queue's size or more never stalls its text.
//
// An error after the text began follows it as a NUL byte and the error text,
// in the last piece (a JSON text never holds a raw NUL).
class AnswerPieces {
 public:
  struct Piece {
    enum Kind { More, Last, Gone };
    Kind kind;
    std::string text;  // for Gone, why
    std::string id;    // the answer's, to fetch the piece after a More one
  };
  // Gets a piece once it is written; called exactly once, from the writer's
  // thread or from drop_all()'s, with no lock held.
  using Deliver = std::function<void(Piece)>;

  static constexpr std::size_t kPieceSize = 256 * 1024;
  static constexpr std::size_t kQueueLimit = 1024 * 1024;
  static constexpr const char* kAnswerGone = "The rest of this answer is no longer kept";
  static constexpr const char* kUnanswered = "The call ended without an answer";

  // Which page is shown: changes with every drop_all().
  std::uint64_t page();

  // A new streamed answer: its id, and the stream its writer writes to. The
  // first piece goes to `first`. `page` is the page() its call came from: an
  // answer of a page that went meanwhile is not kept (`first` gets Gone, and
  // the writer is told at its first write).
  std::pair<std::string, std::shared_ptr<AnswerStream>> open(Deliver first, std::uint64_t page);

  // The next piece of answer `id`: returned when it is ready, else handed to
  // `later` once written. A Gone piece when no such answer is kept, or when
  // a fetch of it is already waiting (a fault of the page's).
  std::optional<Piece> fetch(const std::string& id, Deliver later);

  // The page gave up on answer `id`: as drop_all(), for that answer alone.
  void release(const std::string& id);

  // The page went: waiting fetches get Gone, writers are told their text is
  // no longer wanted, nothing written is kept.
  void drop_all();

  // Outlives every stream it opened.
  AnswerPieces() = default;
  AnswerPieces(const AnswerPieces&) = delete;
  AnswerPieces& operator=(const AnswerPieces&) = delete;

  // How many answers are kept; for tests.
  std::size_t size();

 private:
  struct Answer;
  class Stream;
  std::optional<Piece> take_piece(const std::string& id, Answer& a);
  // Hands a ready piece to the waiting fetch; under mutex_. The delivery is
  // made by the caller once the lock is released.
  std::function<void()> hand_out(const std::string& id, Answer& a);
  // Marks `a` dropped and takes its waiting fetch, if any; under mutex_.
  static Deliver drop(Answer& a);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Answer>> answers_;
  std::uint64_t last_id_ = 0;
  std::uint64_t page_ = 0;
};

}  // namespace dovra
