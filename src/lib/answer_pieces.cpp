#include "lib/answer_pieces.hpp"

#include <deque>
#include <vector>

namespace dovra {

struct AnswerPieces::Answer {
  std::deque<std::string> writes;  // written, not yet fetched
  std::size_t bytes = 0;           // in writes
  bool ended = false;              // finished, failed or let go: nothing more comes
  bool dropped = false;            // the page went or gave up on it
  bool next_in_hand = false;       // the writer waits with a next write
  Deliver waiting;                 // the fetch of the next piece, until it is written
  std::condition_variable space;   // for a writer waiting on kQueueLimit
};

class AnswerPieces::Stream : public AnswerStream {
 public:
  Stream(AnswerPieces& owner, std::string id, std::shared_ptr<Answer> answer)
      : owner_(owner), id_(std::move(id)), answer_(std::move(answer)) {}

  // A writer that lets go without finishing: the page must not wait for ever.
  ~Stream() override { end(std::string(1, '\0') + kUnanswered); }

  bool write(std::string_view text) override {
    std::unique_lock lock(owner_.mutex_);
    Answer& a = *answer_;
    if (a.ended || a.dropped) return false;
    if (text.empty()) return true;
    if (a.bytes >= kQueueLimit) {
      // The write held back is not the last one: it may go, and the page's
      // fetch of it is what makes room here.
      a.next_in_hand = true;
      if (auto deliver = owner_.hand_out(id_, a)) {
        lock.unlock();
        deliver();
        lock.lock();
      }
      a.space.wait(lock, [&] { return a.bytes < kQueueLimit || a.ended || a.dropped; });
      a.next_in_hand = false;
      if (a.ended || a.dropped) return false;
    }
    a.writes.emplace_back(text);
    a.bytes += text.size();
    auto deliver = owner_.hand_out(id_, a);
    lock.unlock();
    if (deliver) deliver();
    return true;
  }

  void finish() override { end({}); }

  void fail(std::string error_text) override { end(std::string(1, '\0') + error_text); }

 private:
  void end(std::string trailer) {
    std::function<void()> deliver;
    {
      std::lock_guard lock(owner_.mutex_);
      Answer& a = *answer_;
      if (a.ended) return;
      a.ended = true;
      a.space.notify_all();
      if (a.dropped) return;
      if (!trailer.empty()) {
        a.bytes += trailer.size();
        a.writes.push_back(std::move(trailer));
      }
      deliver = owner_.hand_out(id_, a);
    }
    if (deliver) deliver();
  }

  AnswerPieces& owner_;
  std::string id_;
  std::shared_ptr<Answer> answer_;
};

std::uint64_t AnswerPieces::page() {
  std::lock_guard lock(mutex_);
  return page_;
}

std::pair<std::string, std::shared_ptr<AnswerStream>> AnswerPieces::open(Deliver first,
                                                                          std::uint64_t page) {
  std::unique_lock lock(mutex_);
  std::string id = std::to_string(++last_id_);
  auto answer = std::make_shared<Answer>();
  auto stream = std::make_shared<Stream>(*this, id, answer);
  if (page == page_) {
    answer->waiting = std::move(first);
    answers_[id] = std::move(answer);
    return {id, stream};
  }
  // Nobody reads it: its writer stops at its first write.
  answer->dropped = true;
  lock.unlock();
  first(Piece{Piece::Gone, kAnswerGone, id});
  return {id, stream};
}

// Whole writes up to a piece's size, the newest held back while the text
// goes on. Under mutex_.
std::optional<AnswerPieces::Piece> AnswerPieces::take_piece(const std::string& id, Answer& a) {
  auto may_take = [&a] {
    return !a.writes.empty() && (a.ended || a.next_in_hand || a.writes.size() >= 2);
  };
  if (!a.ended && !may_take()) return std::nullopt;
  // Writes are never empty: the first is always taken, whatever its size.
  std::string text;
  while (may_take() && (text.empty() || text.size() + a.writes.front().size() <= kPieceSize)) {
    text += a.writes.front();
    a.writes.pop_front();
  }
  a.bytes -= text.size();
  a.space.notify_all();
  bool last = a.ended && a.writes.empty();
  if (last) {
    auto it = answers_.find(id);
    if (it != answers_.end() && it->second.get() == &a) answers_.erase(it);
  }
  return Piece{last ? Piece::Last : Piece::More, std::move(text), id};
}

std::function<void()> AnswerPieces::hand_out(const std::string& id, Answer& a) {
  if (!a.waiting) return {};
  auto piece = take_piece(id, a);
  if (!piece) return {};
  return [deliver = std::exchange(a.waiting, nullptr), piece = std::move(*piece)]() mutable {
    deliver(std::move(piece));
  };
}

std::optional<AnswerPieces::Piece> AnswerPieces::fetch(const std::string& id, Deliver later) {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(id);
  if (it == answers_.end() || it->second->waiting) return Piece{Piece::Gone, kAnswerGone, id};
  std::shared_ptr<Answer> a = it->second;  // take_piece may erase it
  auto piece = take_piece(id, *a);
  if (!piece) a->waiting = std::move(later);
  return piece;
}

AnswerPieces::Deliver AnswerPieces::drop(Answer& a) {
  a.dropped = true;
  a.writes.clear();
  a.bytes = 0;
  a.space.notify_all();
  return std::exchange(a.waiting, nullptr);
}

void AnswerPieces::release(const std::string& id) {
  Deliver waiting;
  std::shared_ptr<Answer> released;  // its writer may still hold it
  {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(id);
    if (it == answers_.end()) return;
    released = std::move(it->second);
    answers_.erase(it);
    waiting = drop(*released);
  }
  if (waiting) waiting(Piece{Piece::Gone, kAnswerGone, id});
}

void AnswerPieces::drop_all() {
  std::map<std::string, std::shared_ptr<Answer>> dropped;
  std::vector<std::pair<std::string, Deliver>> waiting;
  {
    std::lock_guard lock(mutex_);
    ++page_;
    dropped.swap(answers_);
    for (auto& [id, a] : dropped) {
      if (auto deliver = drop(*a)) waiting.emplace_back(id, std::move(deliver));
    }
  }
  for (auto& [id, deliver] : waiting) deliver(Piece{Piece::Gone, kAnswerGone, id});
}

std::size_t AnswerPieces::size() {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

}  // namespace dovra
