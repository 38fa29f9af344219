// test-sanitize: thread
// A pipe write whose bytes a reader takes straight out of another pipe.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "core/byte_pipe.hpp"
#include "support/blocking.hpp"
#include "support/pipe_reading.hpp"

namespace ormelvik {
namespace {

using testing::Finishes;
using testing::ReadAll;
using testing::ReadSome;
using testing::RunAsync;
using testing::StillBlocked;

TEST(BytePipeWriteFrom, PassesExactlyTheCountInOrderAmongPlainWrites) {
  auto [srcR, srcW] = BytePipe::Make();
  auto [r, w] = BytePipe::Make();
  // The source holds more than is passed on: the rest stays for its next
  // reader.
  auto feeding = RunAsync([srcW = srcW] {
    for (const char* part : {"hello", " wor", "ld!!", "rest"})
      if (!srcW->Write(part)) return false;
    srcW->Close();
    return true;
  });
  // 11 ends inside the source's third write: 5 from "hello", 4 from " wor" and 2 of "ld!!". The
  // other two bytes stay pending, so the source's writer cannot go on to "rest" until someone
  // reads the source again.
  auto writing = RunAsync([w = w, srcR = srcR]() -> Result<std::int64_t> {
    if (auto s = w->Write("<"); !s) return std::unexpected(s.error());
    auto n = w->WriteFrom(srcR, 11);
    if (!n) return n;
    if (auto s = w->Write(">"); !s) return std::unexpected(s.error());
    w->Close();
    return n;
  });
  auto got = ReadAll(*r, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "<hello world>");
  ASSERT_TRUE(Finishes(writing));
  auto n = writing.get();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 11);
  // Draining the source is also what lets feeding finish, since each of its writes waits for a
  // reader.
  auto rest = ReadAll(*srcR, 100);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, "!!rest");
  ASSERT_TRUE(Finishes(feeding));
  EXPECT_TRUE(feeding.get());
}

TEST(BytePipeWriteFrom, ASourceWriteReturnsOnlyOnceTheFarReaderTookIt) {
  auto [srcR, srcW] = BytePipe::Make();
  auto [r, w] = BytePipe::Make();
  auto passing = RunAsync([w = w, srcR = srcR] { return w->WriteFrom(srcR, 6); });
  auto chunk = RunAsync([srcW = srcW] { return srcW->Write("abcdef"); });
  std::string got;
  // Reads of at most 4 need two rounds or more for the 6 bytes. Until the last byte is taken, both
  // the source's write and the WriteFrom passing it on must wait.
  while (got.size() < 6) {
    EXPECT_TRUE(StillBlocked(chunk, std::chrono::milliseconds(20))) << got;
    EXPECT_TRUE(StillBlocked(passing, std::chrono::milliseconds(1))) << got;
    auto piece = ReadSome(*r, 4);
    ASSERT_TRUE(piece);
    ASSERT_FALSE(piece->empty());
    got += *piece;
  }
  EXPECT_EQ(got, "abcdef");
  ASSERT_TRUE(Finishes(chunk));
  EXPECT_TRUE(chunk.get());
  ASSERT_TRUE(Finishes(passing));
  EXPECT_EQ(passing.get().value_or(-1), 6);
}

// The reader never takes a source's end or failure for the end of this
// pipe: the writer decides what follows.
TEST(BytePipeWriteFrom, ASourceThatEndsOrFailsEndsOnlyThatWrite) {
  // Only 5 of the 10 requested bytes exist. A plain close makes WriteFrom succeed with the short
  // count 5, while a source error is returned to the caller of WriteFrom.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "source fails" : "source ends early");
    auto [srcR, srcW] = BytePipe::Make();
    auto [r, w] = BytePipe::Make();
    auto feeding = RunAsync([srcW = srcW, fails] {
      auto s = srcW->Write("12345");
      if (fails) {
        srcW->CloseWithError(Error("page went away"));
      } else {
        srcW->Close();
      }
      return s;
    });
    auto passing = RunAsync([w = w, srcR = srcR] { return w->WriteFrom(srcR, 10); });
    auto reading = RunAsync([r = r] { return ReadAll(*r, 4); });
    ASSERT_TRUE(Finishes(passing));
    auto n = passing.get();
    if (fails) {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error().Text(), "page went away");
    } else {
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, 5);
    }
    // ReadAll goes on until its pipe ends, so still waiting here shows that the source's end was
    // not passed on. The write of "next" then shows that the pipe can still be used.
    EXPECT_TRUE(StillBlocked(reading));
    ASSERT_TRUE(w->Write("next"));
    w->CloseWithError(Error("document too short"));
    ASSERT_TRUE(Finishes(reading));
    // The 5 bytes and "next" were taken, but ReadAll reports the closing error in place of them.
    auto got = reading.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "document too short");
    ASSERT_TRUE(Finishes(feeding));
    EXPECT_TRUE(feeding.get());
  }
}

TEST(BytePipeWriteFrom, AClosedReadingEndFailsItAndReleasesAReaderInTheSource) {
  auto [srcR, srcW] = BytePipe::Make();
  auto [r, w] = BytePipe::Make();
  auto passing = RunAsync([w = w, srcR = srcR] { return w->WriteFrom(srcR, 10); });
  // The far reader waits inside the source, which has nothing yet.
  auto reading = RunAsync([r = r] { return ReadSome(*r, 4); });
  EXPECT_TRUE(StillBlocked(reading));
  // Ends the WriteFrom with this error. The reader waiting in the source is only required to
  // return once the source's reading end is closed as well.
  r->CloseWithError(Error("request over"));
  ASSERT_TRUE(Finishes(passing));
  auto n = passing.get();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "request over");
  // The source's own end closes next, as link creation does on its way out.
  srcR->CloseWithError(Error("request over"));
  ASSERT_TRUE(Finishes(reading));
  EXPECT_FALSE(reading.get());
  // Both reading ends are closed by now, so a further WriteFrom and a write into the source are
  // refused.
  auto late = w->WriteFrom(srcR, 1);
  EXPECT_FALSE(late);
  EXPECT_FALSE(srcW->Write("x"));
}

}  // namespace
}  // namespace ormelvik
