#include "lib/answer_pieces.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dovra {
namespace {

using Piece = AnswerPieces::Piece;
constexpr std::size_t kWrite = 64 * 1024;
// Writes of kWrite made before the writer waits: the queue's worth, and the
// first, which goes to the page's first fetch as soon as a second follows.
constexpr int kFits = static_cast<int>(AnswerPieces::kQueueLimit / kWrite) + 1;

// What the page is handed, piece by piece.
struct Page {
  explicit Page(AnswerPieces& a) : answers(a) {}
  AnswerPieces& answers;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Piece> pieces;

  AnswerPieces::Deliver deliver() {
    return [this](Piece p) {
      std::lock_guard lock(mutex);
      pieces.push_back(std::move(p));
      arrived.notify_all();
    };
  }
  // The next piece of `id`: at once, or once the writer made it.
  Piece fetch(const std::string& id) {
    std::size_t before;
    {
      std::lock_guard lock(mutex);
      before = pieces.size();
    }
    if (auto p = answers.fetch(id, deliver())) return *p;
    return wait_for(before + 1);
  }
  Piece wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return pieces.size() >= count; });
    return pieces[count - 1];
  }
  // Every piece after the first, until the last.
  std::string fetch_rest(const std::string& id, std::vector<std::size_t>* sizes = nullptr) {
    std::string text;
    for (;;) {
      Piece p = fetch(id);
      EXPECT_NE(p.kind, Piece::Gone) << p.text;
      if (sizes != nullptr) sizes->push_back(p.text.size());
      text += p.text;
      if (p.kind != Piece::More) return text;
    }
  }
};

std::string write_number(int i) {
  return std::string(kWrite, static_cast<char>('a' + i % 26));
}

// A writer on its own thread that writes until its stream refuses; returned
// once the queue is full, the writer then waiting. Its result: how many
// writes were taken.
std::future<int> write_until_refused(std::shared_ptr<AnswerStream> stream) {
  auto done = std::make_shared<std::atomic<int>>(0);
  auto writer = std::async(std::launch::async, [stream, done] {
    for (int i = 0;; ++i) {
      if (!stream->write(write_number(i))) return i;
      ++*done;
    }
  });
  while (done->load() < kFits) std::this_thread::yield();
  return writer;
}

TEST(AnswerPieces, JoinsWholeWritesUpToAPieceAndHoldsTheNewestBackUntilTheEnd) {
  AnswerPieces answers;
  Page page(answers);
  auto [id, stream] = answers.open(page.deliver());
  std::string written;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(stream->write(write_number(i)));
    written += write_number(i);
    // The first piece goes out once a second write shows the first was not the last.
    EXPECT_EQ(page.pieces.size(), i == 0 ? 0u : 1u);
  }
  ASSERT_TRUE(stream->write("]}"));  // a short end
  written += "]}";
  stream->finish();
  Piece first = page.wait_for(1);
  EXPECT_EQ(first.kind, Piece::More);
  EXPECT_EQ(first.id, id);
  EXPECT_EQ(first.text, write_number(0));
  std::vector<std::size_t> sizes;
  std::string text = first.text + page.fetch_rest(id, &sizes);
  EXPECT_EQ(text, written);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4 * kWrite, 4 * kWrite, kWrite + 2}));
  EXPECT_EQ(answers.size(), 0u) << "an answer fetched whole is not kept";
  EXPECT_EQ(answers.fetch(id, page.deliver())->kind, Piece::Gone);
}

TEST(AnswerPieces, AWriteLargerThanAPieceStaysWhole) {
  AnswerPieces answers;
  Page page(answers);
  auto [id, stream] = answers.open(page.deliver());
  std::string big(3 * AnswerPieces::kPieceSize + 7, 'x');
  ASSERT_TRUE(stream->write("{"));
  ASSERT_TRUE(stream->write(big));
  stream->finish();
  EXPECT_EQ(page.wait_for(1).text, "{");
  Piece next = page.fetch(id);
  EXPECT_EQ(next.kind, Piece::Last);
  EXPECT_EQ(next.text, big);
}

TEST(AnswerPieces, TheWriterWaitsWhileTheQueueIsFullAndGoesOnAsThePageFetches) {
  AnswerPieces answers;
  Page page(answers);
  auto [id, stream] = answers.open(page.deliver());
  std::atomic<int> done{0};
  const int writes = 40;
  auto writer = std::async(std::launch::async, [&, stream = stream] {
    std::string all;
    for (int i = 0; i < writes; ++i) {
      if (!stream->write(write_number(i))) return std::string("refused");
      all += write_number(i);
      ++done;
    }
    stream->finish();
    return all;
  });
  while (done.load() < kFits) std::this_thread::yield();
  // Nothing can tell a writer that waits from one that is slow: give it time.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(done.load(), kFits) << "the writer stops at the queue's limit";
  std::string text = page.wait_for(1).text + page.fetch_rest(id);
  EXPECT_EQ(text, writer.get());
}

TEST(AnswerPieces, AFailureEndsTheTextWithNulAndTheErrorAndStopsAWaitingWriter) {
  AnswerPieces answers;
  Page page(answers);
  auto [id, stream] = answers.open(page.deliver());
  // The queue full, the writer waits; a cancel from another thread ends it.
  auto writer = write_until_refused(stream);
  stream->fail("Query cancelled");
  int written = writer.get();
  EXPECT_EQ(written, kFits);
  std::string text = page.wait_for(1).text + page.fetch_rest(id);
  ASSERT_EQ(text.size(), written * kWrite + 1 + std::string("Query cancelled").size());
  EXPECT_EQ(text.substr(written * kWrite), std::string(1, '\0') + "Query cancelled");
  stream->fail("later");
  stream->finish();
  EXPECT_EQ(answers.size(), 0u);
}

TEST(AnswerPieces, AWriterThatLetsGoUnfinishedEndsTheTextWithTheReason) {
  AnswerPieces answers;
  Page page(answers);
  std::string id;
  {
    auto opened = answers.open(page.deliver());
    id = opened.first;
    ASSERT_TRUE(opened.second->write("{\"rows\":[[1]"));
  }
  Piece p = page.wait_for(1);
  EXPECT_EQ(p.kind, Piece::Last);
  EXPECT_EQ(p.text, std::string("{\"rows\":[[1]") + '\0' + AnswerPieces::kUnanswered);
}

TEST(AnswerPieces, WhenThePageGoesItsFetchesGetGoneAndItsWritersStop) {
  AnswerPieces answers;
  Page page(answers);
  auto [waiting_id, waiting] = answers.open(page.deliver());
  ASSERT_TRUE(waiting->write("a"));
  ASSERT_TRUE(waiting->write("b"));
  ASSERT_EQ(page.wait_for(1).text, "a");
  EXPECT_FALSE(answers.fetch(waiting_id, page.deliver())) << "b is held back";
  EXPECT_EQ(answers.fetch(waiting_id, page.deliver())->kind, Piece::Gone)
      << "a second fetch of the same piece";

  auto [full_id, full] = answers.open([](Piece) {});
  auto writer = write_until_refused(full);
  answers.drop_all();
  EXPECT_EQ(writer.get(), kFits);
  Piece gone = page.wait_for(2);
  EXPECT_EQ(gone.kind, Piece::Gone);
  EXPECT_EQ(gone.text, AnswerPieces::kAnswerGone);
  EXPECT_FALSE(waiting->write("c"));
  waiting->finish();
  EXPECT_EQ(answers.size(), 0u);
  EXPECT_EQ(answers.fetch(full_id, page.deliver())->kind, Piece::Gone);
  EXPECT_EQ(answers.fetch("999", page.deliver())->text, AnswerPieces::kAnswerGone);
}

}  // namespace
}  // namespace dovra
