// test-sanitize: thread
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_pipe.hpp"
#include "support/blocking.hpp"
#include "support/pipe_reading.hpp"

namespace ormelvik {
namespace {

using testing::Finishes;
using testing::ReadSome;
using testing::RunAsync;
using testing::StillBlocked;

// A write stays pending until readers have taken all of it. With reads of at most 5, the 12 bytes
// need three rounds or more, and the writer must still be waiting before the last one.
TEST(BytePipe, WriteReturnsOnlyWhenEveryByteWasTaken) {
  auto [r, w] = BytePipe::Make();
  const std::string data = "hello, pipe!";  // 12 bytes, read 5 at a time
  auto write = RunAsync([w = w, &data] { return w->Write(data); });
  std::string got;
  while (got.size() < data.size()) {
    EXPECT_TRUE(StillBlocked(write, std::chrono::milliseconds(20))) << got.size();
    auto piece = ReadSome(*r, 5);
    ASSERT_TRUE(piece);
    EXPECT_LE(piece->size(), 5u);
    got += *piece;
  }
  ASSERT_TRUE(Finishes(write));
  EXPECT_TRUE(write.get());
  EXPECT_EQ(got, data);
}

TEST(BytePipe, ReadGetsAtMostWhatThePendingWriteOffers) {
  auto [r, w] = BytePipe::Make();
  auto writes = RunAsync([w = w] {
    for (const char* part : {"ab", "cde", "f"})
      if (!w->Write(part)) return false;
    w->Close();
    return true;
  });
  std::vector<std::string> reads;
  for (;;) {
    // Asks for 100 bytes and gets 2, 3 and 1: a read does not join two writes. A successful but
    // empty piece means end of data.
    auto piece = ReadSome(*r, 100);
    ASSERT_TRUE(piece);
    if (piece->empty()) break;
    reads.push_back(*piece);
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"ab", "cde", "f"}));
  ASSERT_TRUE(Finishes(writes));
  EXPECT_TRUE(writes.get());
}

TEST(BytePipe, WriterCloseGivesEndOfDataAfterWhatIsPending) {
  auto [r, w] = BytePipe::Make();
  auto write = RunAsync([w = w] { return w->Write("xyz"); });
  // This read can only return a byte once the write has started, so the Close below is sure to
  // come after it. Closed earlier, the pipe would refuse the write as it refuses the late one at
  // the end.
  auto first = ReadSome(*r, 1);  // the write is pending now
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "x");
  w->Close();
  auto rest = ReadSome(*r, 10);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "yz");
  ASSERT_TRUE(Finishes(write));
  EXPECT_TRUE(write.get());
  for (int i = 0; i < 2; ++i) {  // end of data stays
    auto eof = ReadSome(*r, 10);
    ASSERT_TRUE(eof);
    EXPECT_EQ(*eof, "");
  }
  auto late = w->Write("more");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().Text(), kClosedPipeText);
}

TEST(BytePipe, WriterCloseWakesAWaitingReader) {
  auto [r, w] = BytePipe::Make();
  auto read = RunAsync([r = r] { return ReadSome(*r, 10); });
  // Gives the reader time to start waiting; otherwise Close could come first and the wake-up would
  // not be tried.
  EXPECT_TRUE(StillBlocked(read));
  w->Close();
  ASSERT_TRUE(Finishes(read));
  auto got = read.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "");
}

TEST(BytePipe, ReaderCloseFailsThePendingAndEveryLaterWrite) {
  auto [r, w] = BytePipe::Make();
  auto write = RunAsync([w = w] { return w->Write("abcdef"); });
  ASSERT_TRUE(ReadSome(*r, 2));  // "ab" taken, the rest pending
  // Four of the six bytes are not taken yet, so the write must fail although part of it was read.
  // The reader's own later reads fail too, unlike after a writer's close, which gives end of data.
  r->Close();
  ASSERT_TRUE(Finishes(write));
  auto st = write.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), kClosedPipeText);
  auto later = w->Write("g");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().Text(), kClosedPipeText);
  auto read = ReadSome(*r, 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(), kClosedPipeText);
}

TEST(BytePipe, CloseWithErrorReachesTheOtherEnd) {
  const Error given = Error::Wrap("upload", Error::Canceled());
  // Reader side: the pending write and later writes see the reader's error.
  {
    auto [r, w] = BytePipe::Make();
    auto write = RunAsync([w = w] { return w->Write("abc"); });
    EXPECT_TRUE(StillBlocked(write));
    r->CloseWithError(given);
    r->CloseWithError(Error("second"));  // the first error stays
    ASSERT_TRUE(Finishes(write));
    auto st = write.get();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "upload: context canceled");
    EXPECT_TRUE(st.error().Is(ErrorKind::Canceled));
    auto later = w->Write("d");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().Text(), "upload: context canceled");
  }
  // Writer side: readers get the pending bytes, then the writer's error.
  {
    auto [r, w] = BytePipe::Make();
    auto write = RunAsync([w = w] { return w->Write("abc"); });
    auto first = ReadSome(*r, 1);
    ASSERT_TRUE(first);
    w->CloseWithError(given);
    w->Close();  // the first close stays
    auto rest = ReadSome(*r, 10);
    ASSERT_TRUE(rest);
    EXPECT_EQ(*rest, "bc");
    ASSERT_TRUE(Finishes(write));
    EXPECT_TRUE(write.get());
    for (int i = 0; i < 2; ++i) {
      auto err = ReadSome(*r, 10);
      ASSERT_FALSE(err);
      EXPECT_EQ(err.error().Text(), "upload: context canceled");
      EXPECT_TRUE(err.error().Is(ErrorKind::Canceled));
    }
  }
  // A reader waiting with nothing pending is woken with the writer's error.
  {
    auto [r, w] = BytePipe::Make();
    auto read = RunAsync([r = r] { return ReadSome(*r, 10); });
    EXPECT_TRUE(StillBlocked(read));
    w->CloseWithError(Error("source failed"));
    ASSERT_TRUE(Finishes(read));
    auto got = read.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "source failed");
  }
}

TEST(BytePipe, ClosingNeverBlocks) {
  // Both ends closed from the main thread while a writer and further
  // writers wait: every close returns and every waiter is released.
  auto [r, w] = BytePipe::Make();
  std::vector<std::future<Status>> writes;
  for (int i = 0; i < 3; ++i) writes.push_back(RunAsync([w = w] { return w->Write("data"); }));
  // No one reads, so none of the three writes can finish before the closes, and each must then
  // fail.
  for (auto& f : writes) EXPECT_TRUE(StillBlocked(f, std::chrono::milliseconds(20)));
  w->Close();
  r->Close();
  // Closing an end that is already closed must return as well.
  w->CloseWithError(Error("late"));
  r->CloseWithError(Error("late"));
  for (auto& f : writes) {
    ASSERT_TRUE(Finishes(f));
    EXPECT_FALSE(f.get());
  }
}

TEST(BytePipe, ConcurrentWritesAreServedOneAfterAnother) {
  auto [r, w] = BytePipe::Make();
  constexpr std::size_t kBlock = 1000;
  const std::string letters = "abcd";
  std::vector<std::thread> writers;
  for (char c : letters)
    writers.emplace_back([w = w, c] { ASSERT_TRUE(w->Write(std::string(kBlock, c))); });
  std::string got;
  // Stops by count, at 4000 bytes, because neither end is closed here and a further read would
  // wait.
  while (got.size() < kBlock * letters.size()) {
    auto piece = ReadSome(*r, 7);
    ASSERT_TRUE(piece);
    got += *piece;
  }
  for (auto& t : writers) t.join();
  // Each write arrives whole: four runs of one letter, each 1000 long.
  std::string order;
  // Cuts the result into blocks of 1000 and compares each with its own first letter, so a byte
  // from another writer inside a block would show. Which thread comes first is open, so the
  // letters are sorted before they are compared: "cabd" becomes "abcd".
  for (std::size_t i = 0; i < got.size(); i += kBlock) {
    EXPECT_EQ(got.substr(i, kBlock), std::string(kBlock, got[i])) << i;
    order += got[i];
  }
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, letters);
}

}  // namespace
}  // namespace ormelvik
