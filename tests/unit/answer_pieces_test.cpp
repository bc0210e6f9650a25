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
  // Bounded, so that a writer and a page that wait on each other fail the
  // test instead of holding it for ever.
  Piece wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, std::chrono::seconds(60), [&] { return pieces.size() >= count; })) {
      ADD_FAILURE() << "piece " << count << " never came";
      return Piece{Piece::Gone, "never came", {}};
    }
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
  auto [id, stream] = answers.open(page.deliver(), answers.page());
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
  auto [id, stream] = answers.open(page.deliver(), answers.page());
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
  auto [id, stream] = answers.open(page.deliver(), answers.page());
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
  auto [id, stream] = answers.open(page.deliver(), answers.page());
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
    auto opened = answers.open(page.deliver(), answers.page());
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
  auto [waiting_id, waiting] = answers.open(page.deliver(), answers.page());
  ASSERT_TRUE(waiting->write("a"));
  ASSERT_TRUE(waiting->write("b"));
  ASSERT_EQ(page.wait_for(1).text, "a");
  EXPECT_FALSE(answers.fetch(waiting_id, page.deliver())) << "b is held back";
  EXPECT_EQ(answers.fetch(waiting_id, page.deliver())->kind, Piece::Gone)
      << "a second fetch of the same piece";

  auto [full_id, full] = answers.open([](Piece) {}, answers.page());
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

// A writer's sequence of writes, by size: each must reach the page whole, in
// order and with its end, whatever its size against the queue's limit, the
// writer never left waiting on a write held back.
struct WriteSequence {
  const char* name;
  std::vector<std::size_t> sizes;
};

constexpr std::size_t kLimit = AnswerPieces::kQueueLimit;

std::vector<std::size_t> many_then(std::size_t small, int count, std::size_t big) {
  std::vector<std::size_t> sizes(static_cast<std::size_t>(count), small);
  sizes.push_back(big);
  sizes.push_back(2);
  return sizes;
}

TEST(AnswerPieces, EveryWriteSequenceArrivesWholeInOrderWithItsEnd) {
  const std::vector<WriteSequence> cases = {
      {"a write equal to the limit", {100, kLimit, 2}},
      {"a write just under the limit", {100, kLimit - 1, 2}},
      {"a write just under the limit, then one that fills it", {kLimit - 1, 1, 2}},
      {"a write far over the limit", {100, 5 * kLimit + 3, 2}},
      {"a huge first write", {3 * kLimit, 100, 100, 2}},
      {"a huge first and only write", {2 * kLimit}},
      {"two huge writes in a row", {100, 2 * kLimit, 3 * kLimit, 2}},
      {"many small writes, then a huge one", many_then(kWrite, 40, 4 * kLimit)},
      {"many tiny writes, then one of the limit", many_then(1000, 3000, kLimit)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerPieces answers;
    Page page(answers);
    auto [id, stream] = answers.open(page.deliver(), answers.page());
    auto writer = std::async(std::launch::async, [&c, stream = stream] {
      std::string all;
      for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        std::string text(c.sizes[i], static_cast<char>('a' + i % 26));
        if (!stream->write(text)) return std::string("refused");
        all += text;
      }
      stream->finish();
      return all;
    });
    Piece first = page.wait_for(1);
    std::string text = first.text;
    if (first.kind == Piece::More) text += page.fetch_rest(id);
    else EXPECT_EQ(first.kind, Piece::Last);
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the writer still waits";
    std::string written = writer.get();
    EXPECT_EQ(text.size(), written.size());
    EXPECT_TRUE(text == written) << "the text arrived out of order or cut";
    EXPECT_EQ(answers.size(), 0u);
  }
}

// Nobody fetches: the writer stops once the queue holds its limit, with at
// most one write beyond it, however large the writes. The first write went to
// the first piece.
TEST(AnswerPieces, AnAnswerNobodyFetchesHoldsItsLimitAndOneWriteAtMost) {
  for (std::size_t size : {kWrite, kLimit - 1, kLimit, 3 * kLimit}) {
    SCOPED_TRACE(size);
    AnswerPieces answers;
    auto [id, stream] = answers.open([](Piece) {}, answers.page());
    std::atomic<std::size_t> taken{0};
    auto writer = std::async(std::launch::async, [&, stream = stream] {
      while (stream->write(std::string(size, 'x'))) taken += size;
    });
    const std::size_t queued = size >= kLimit ? size : (kLimit + size - 1) / size * size;
    while (taken.load() < size + queued) std::this_thread::yield();
    // Nothing can tell a writer that waits from one that is slow: give it time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(taken.load(), size + queued);
    answers.release(id);
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
}

TEST(AnswerPieces, AReleasedAnswerStopsItsWriterAndAnswersItsWaitingFetchGone) {
  AnswerPieces answers;
  Page page(answers);
  // A fetch that waits for its piece when the page gives up on the answer.
  auto [id, stream] = answers.open(page.deliver(), answers.page());
  ASSERT_TRUE(stream->write("a"));
  ASSERT_TRUE(stream->write("b"));
  ASSERT_EQ(page.wait_for(1).kind, Piece::More);
  ASSERT_FALSE(answers.fetch(id, page.deliver())) << "b is held back";
  // And a writer that waits for room in another.
  auto [full_id, full] = answers.open([](Piece) {}, answers.page());
  auto writer = write_until_refused(full);

  answers.release(id);
  EXPECT_EQ(page.wait_for(2).kind, Piece::Gone);
  EXPECT_FALSE(stream->write("c"));
  EXPECT_EQ(answers.fetch(id, page.deliver())->kind, Piece::Gone);
  EXPECT_EQ(answers.size(), 1u) << "the other answer is kept";
  answers.release(full_id);
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(writer.get(), kFits);
  EXPECT_EQ(answers.size(), 0u);
  answers.release(id);  // twice, or for an answer not kept: nothing happens
  answers.release("no such answer");
}

TEST(AnswerPieces, AnAnswerOpenedAfterItsPageWentIsNotKept) {
  AnswerPieces answers;
  Page page(answers);
  const std::uint64_t old_page = answers.page();
  answers.drop_all();
  auto [id, stream] = answers.open(page.deliver(), old_page);
  EXPECT_EQ(page.wait_for(1).kind, Piece::Gone) << "the old page's request is finished at once";
  EXPECT_FALSE(stream->write("{\"columns\":[]"));
  EXPECT_EQ(answers.size(), 0u);
  auto [kept_id, kept] = answers.open(page.deliver(), answers.page());
  EXPECT_TRUE(kept->write("{"));
  EXPECT_EQ(answers.size(), 1u);
}

}  // namespace
}  // namespace dovra
