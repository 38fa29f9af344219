// test-sanitize: thread
// A file that arrives whole as a request body: which bodies the upload
// registry takes, how the bytes reach the file's stream (at the reader's
// pace), and how every way out ends the stream and releases the thread.
#include "service/upload_body.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "service/upload_body_feed.hpp"
#include "support/pipe_reading.hpp"
#include "support/transfer_rig.hpp"

namespace ormelvik::testing {
namespace {

using namespace std::chrono_literals;
using service::FeedUploadBody;
using service::UploadBody;
using service::UploadService;

const std::string kB = "----WebKitFormBoundaryZh2eG1BhRqELLrbe";

std::string Header(const std::string& name) {
  return "--" + kB + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}
std::string Trailer() { return "\r\n--" + kB + "--\r\n"; }

std::string Bytes(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) ^ (i >> 9));
  return s;
}

// The web view's stream over a body: pieces of at most `piece` bytes, with
// a hook before each read.
class BodySource {
 public:
  BodySource(std::string body, std::size_t piece) : body_(std::move(body)), piece_(piece) {}
  std::function<void(std::size_t delivered)> beforeRead;  // on the feeding thread
  std::optional<Error> failAt;                            // fail once this far
  std::size_t failOffset = 0;

  service::BodyRead Read() {
    return [this](std::span<char> into) -> Result<std::size_t> {
      if (beforeRead) beforeRead(at_);
      reads_.fetch_add(1);
      if (failAt && at_ >= failOffset) return std::unexpected(*failAt);
      std::size_t n = std::min({into.size(), piece_, body_.size() - at_});
      std::copy_n(body_.data() + at_, n, into.data());
      at_ += n;
      return n;
    };
  }
  int Reads() const { return reads_.load(); }

 private:
  std::string body_;
  std::size_t piece_;
  std::size_t at_ = 0;
  std::atomic<int> reads_{0};
};

std::future<Status> Feed(UploadBody& body, BodySource& source, std::int64_t size) {
  return std::async(std::launch::async, [&body, &source, size] {
    std::vector<char> buffer(256 * 1024);
    return FeedUploadBody(body, source.Read(), kB, size, buffer);
  });
}

std::shared_ptr<UploadBody> Open(UploadService& up, const std::string& transfer, const std::string& key) {
  auto b = up.OpenBody(transfer, key);
  EXPECT_TRUE(b) << b.error().Text();
  return b ? *b : nullptr;
}

TEST(UploadBody, CarriesTheFileIntoItsStreamAtTheReadersPace) {
  UploadService up;
  const std::string transfer = up.Init({"file1"});
  auto reader = up.File("file1");
  ASSERT_TRUE(reader);
  auto body = Open(up, transfer, "file1");
  ASSERT_TRUE(body);

  const std::string file = Bytes(1024 * 1024 + 77);
  const std::string header = Header("a.bin");
  BodySource source(header + file + Trailer(), 64 * 1024);
  std::atomic<std::size_t> taken{0};
  std::atomic<int> aheadOfReader{0};
  // A read of the body comes only once the reader has taken the file's
  // bytes of every earlier read (but for a delimiter's worth held back).
  source.beforeRead = [&](std::size_t delivered) {
    std::size_t fileBytes = delivered > header.size() ? std::min(delivered - header.size(), file.size()) : 0;
    // The reader counts a piece just after the write it ends has returned.
    if (taken.load() + kB.size() + 4 + 1000 < fileBytes) aheadOfReader.fetch_add(1);
  };
  auto fed = Feed(*body, source, static_cast<std::int64_t>(file.size()));
  std::string got;
  for (;;) {
    auto piece = ReadSome(**reader, 1000);
    ASSERT_TRUE(piece) << piece.error().Text();
    if (piece->empty()) break;
    got += *piece;
    taken = got.size();
    if (got.size() % 50000 < 1000) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(fed.wait_for(10s), std::future_status::ready);
  auto s = fed.get();
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_EQ(got.size(), file.size());
  EXPECT_TRUE(got == file) << "the stream's bytes differ from the file's";
  EXPECT_EQ(aheadOfReader.load(), 0) << "the body was read ahead of the reader";
  EXPECT_GT(source.Reads(), 16);
  // Its end closed the file as CloseFile does.
  EXPECT_FALSE(up.File("file1"));
  auto closed = up.CloseFile("file1");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().Text(), "file does not exist");
}

TEST(UploadBody, OnlyAnAnnouncedFileOfTheCurrentTransferThatNothingFeedsTakesABody) {
  UploadService up;
  const std::string old = up.Init({"file1"});
  const std::string transfer = up.Init({"file1", "file2", "file3", "file4", "file5"});
  EXPECT_NE(old, transfer) << "each transfer has a name of its own";
  ASSERT_TRUE(up.WriteFileChunk("file2", "b", ""));  // fed chunk by chunk
  ASSERT_TRUE(up.CloseFile("file3"));
  auto held = Open(up, transfer, "file4");
  ASSERT_TRUE(held);

  struct Case {
    std::string transfer;
    std::string key;
    const char* error;
  };
  const std::vector<Case> refused = {
      {old, "file1", "upload body for a transfer that is not the current one"},
      {"", "file1", "upload body for a transfer that is not the current one"},
      {transfer + "x", "file1", "upload body for a transfer that is not the current one"},
      {transfer, "file9", "upload body for a file that was not announced: file9"},
      {transfer, "file2", "upload body for file2, already fed chunk by chunk"},
      {transfer, "file3", "upload body for file3, already closed"},
      {transfer, "file4", "second upload body for file4"},
  };
  for (const auto& c : refused) {
    auto b = up.OpenBody(c.transfer, c.key);
    ASSERT_FALSE(b) << c.key;
    EXPECT_EQ(b.error().Text(), c.error);
  }
  // Nothing of the transfer was touched: file1 is as Init left it, and the
  // held file goes on under its body only.
  EXPECT_TRUE(up.File("file1"));
  EXPECT_TRUE(Open(up, transfer, "file1"));
  for (const auto& s : {up.WriteFileChunk("file4", "d", "QUJD"), up.CloseFile("file4")}) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), "file is being sent whole by its upload body");
  }
  held->End();
  auto again = up.OpenBody(transfer, "file4");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "second upload body for file4");
  EXPECT_EQ(up.CloseFile("file4").error().Text(), "file does not exist");

  // A body given back before writing leaves the file to the chunks.
  auto given = Open(up, transfer, "file5");
  ASSERT_TRUE(given);
  given->Release();
  EXPECT_TRUE(up.WriteFileChunk("file5", "e", ""));
  EXPECT_TRUE(up.CloseFile("file5"));
}

TEST(UploadBody, AFileThatChangedEndsItsStreamWithAnErrorThatNamesIt) {
  const std::string file = Bytes(300 * 1024);
  struct Case {
    const char* what;
    std::string body;
    std::int64_t announced;
    const char* error;
    std::size_t maxDelivered;  // the reader never gets more than the announced size
    bool fileFault;            // the user has to look at the file
  };
  const std::vector<Case> cases = {
      {"shorter", Header("rapport.pdf") + file.substr(0, 1000) + Trailer(), 300 * 1024,
       "file \"rapport.pdf\" changed or disappeared while it was being sent: 1000 of its 307200 bytes came",
       1000, true},
      {"gone before it was opened", Header("rapport.pdf") + Trailer(), 300 * 1024,
       "file \"rapport.pdf\" changed or disappeared while it was being sent: 0 of its 307200 bytes came", 0,
       true},
      {"longer", Header("rapport.pdf") + file + "more" + Trailer(), 300 * 1024,
       "file \"rapport.pdf\" changed or disappeared while it was being sent: it is longer than its 307200 bytes",
       300 * 1024, true},
      {"not one file", Header("rapport.pdf") + file + "\r\n--" + kB + "\r\n" + Header("x").substr(kB.size() + 4) +
                           "y" + Trailer(),
       300 * 1024, "upload body: it holds more than one part", 300 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadService up;
    const std::string transfer = up.Init({"file1"});
    auto reader = up.File("file1");
    auto body = Open(up, transfer, "file1");
    ASSERT_TRUE(body && reader);
    BodySource source(c.body, 100 * 1024);
    auto fed = Feed(*body, source, c.announced);
    std::string got;
    Status readEnd = Ok();
    for (;;) {
      auto piece = ReadSome(**reader, 64 * 1024);
      if (!piece) {
        readEnd = std::unexpected(piece.error());
        break;
      }
      if (piece->empty()) break;
      got += *piece;
    }
    ASSERT_EQ(fed.wait_for(10s), std::future_status::ready);
    auto s = fed.get();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), c.error);
    EXPECT_EQ(s.error().IsFileUnreadable(), c.fileFault);
    ASSERT_FALSE(readEnd) << "the reader saw a clean end";
    EXPECT_EQ(readEnd.error().Text(), c.error);
    EXPECT_LE(got.size(), c.maxDelivered);
    EXPECT_EQ(got, file.substr(0, got.size()));
  }
}

TEST(UploadBody, AFailedReadOfTheBodyEndsTheStreamWithIt) {
  UploadService up;
  const std::string transfer = up.Init({"file1"});
  auto reader = up.File("file1");
  auto body = Open(up, transfer, "file1");
  ASSERT_TRUE(body && reader);
  BodySource source(Header("a.bin") + Bytes(500 * 1024) + Trailer(), 64 * 1024);
  source.failAt = Error("Input/output error");
  source.failOffset = 200 * 1024;
  auto fed = Feed(*body, source, 500 * 1024);
  auto all = ReadAll(**reader, 64 * 1024);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Text(), "reading \"a.bin\": Input/output error");
  ASSERT_EQ(fed.wait_for(10s), std::future_status::ready);
  auto s = fed.get();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().IsFileUnreadable());
}

// The ways a body can be left without a reader: the link creation ended or
// was cancelled (it closes the stream's reading end), a new transfer took
// over, the window went. Each ends the feeding at once, without reading the
// rest of the body, and leaves no thread behind.
TEST(UploadBody, EndsAtOnceWhenNobodyWillReadTheRest) {
  enum Way { ReaderClosed, NewTransfer, Stopped };
  for (Way way : {ReaderClosed, NewTransfer, Stopped}) {
    SCOPED_TRACE(way);
    UploadService up;
    const std::size_t threadsBefore = ThreadCount();
    const std::string transfer = up.Init({"file1"});
    auto reader = up.File("file1");
    auto body = Open(up, transfer, "file1");
    ASSERT_TRUE(body && reader);
    BodySource source(Header("big.bin") + Bytes(8 * 1024 * 1024) + Trailer(), 1024 * 1024);
    auto fed = Feed(*body, source, 8 * 1024 * 1024);
    // The reader takes one piece and then no more: the feeding now waits.
    auto first = ReadSome(**reader, 4096);
    ASSERT_TRUE(first);
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(fed.wait_for(0s), std::future_status::timeout);
    const int readsBefore = source.Reads();
    const char* expected = "";
    switch (way) {
      case ReaderClosed:
        (*reader)->CloseWithError(Error("context canceled"));
        expected = "context canceled";
        break;
      case NewTransfer:
        up.Init({"file1"});
        expected = "upload stream dropped by a new transfer";
        break;
      case Stopped:
        body->Stop(Error("the window was closed"));
        expected = "the window was closed";
        break;
    }
    ASSERT_EQ(fed.wait_for(5s), std::future_status::ready) << "the feeding went on waiting";
    auto s = fed.get();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Text(), expected);
    EXPECT_FALSE(s.error().IsFileUnreadable()) << "the file is not to blame";
    EXPECT_EQ(source.Reads(), readsBefore) << "the body was read on after its stream failed";
    EXPECT_TRUE(BackToThreads(threadsBefore));
    if (way == NewTransfer) {
      // The old body's end leaves the new transfer's file of the same key alone.
      EXPECT_TRUE(up.File("file1"));
    }
  }
}

// The body road into a real link request, beside the chunk road.
TEST(UploadBody, FeedsTheLinkRequestBesideChunkWrites) {
  LinkSink sink;
  TransferRig rig;
  rig.UseBaseUrl(sink.BaseUrl());
  std::vector<PageFile> files = {{"file1", "whole.bin", Bytes(3 * 1024 * 1024 + 5, 2)},
                                 {"file2", "chunks.bin", Bytes(70001, 3)}};
  BodySource source(Header("whole.bin") + files[0].bytes + Trailer(), 1024 * 1024);
  auto transfer = rig.upload.Init(Keys(files));
  ASSERT_TRUE(transfer);
  auto created = rig.StartLinkCreate(Request(files, 2));
  auto body = Open(*rig.uploads, *transfer, "file1");
  ASSERT_TRUE(body);
  auto fed = Feed(*body, source, static_cast<std::int64_t>(files[0].bytes.size()));
  ASSERT_EQ(fed.wait_for(30s), std::future_status::ready);
  auto s = fed.get();
  ASSERT_TRUE(s) << s.error().Text();
  PageFeeder page(rig.upload, {files[1]});
  page.Start();
  ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
  auto res = created.get();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Status, "success");
  Received got = sink.WaitReceived();
  EXPECT_TRUE(got.readerOk);
  EXPECT_EQ(got.contentLength, std::to_string(got.body.size()));
  for (const auto& f : files) {
    auto at = got.body.find("filename=\"" + f.name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
    ASSERT_NE(at, std::string::npos) << f.name;
    at = got.body.find("\r\n\r\n", at) + 4;
    EXPECT_TRUE(got.body.compare(at, f.bytes.size(), f.bytes) == 0) << f.name;
  }
}

// A cancel while a body is sent, and a body that comes short: the request
// ends (as "canceled", or with the error that names the file), the body's
// feeding ends at once, and the service never gets a whole body.
TEST(UploadBody, EndsTheLinkRequestThatItCannotComplete) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancel" : "short file");
    LinkSink sink;
    TransferRig rig;
    rig.UseBaseUrl(sink.BaseUrl());
    const std::size_t size = 12 * 1024 * 1024;
    std::vector<PageFile> files = {{"file1", "film.mp4", ""}};
    // Made before the request starts: the service gives up on a request
    // whose body pauses for seconds.
    const std::size_t sent = cancel ? size : size / 2;
    BodySource source(Header("film.mp4") + Bytes(sent) + Trailer(), 1024 * 1024);
    const std::size_t threadsBefore = ThreadCount();
    auto transfer = rig.upload.Init(Keys(files));
    ASSERT_TRUE(transfer);
    auto created = rig.StartLinkCreate(Request(files, 1, {static_cast<std::int64_t>(size)}));
    auto body = Open(*rig.uploads, *transfer, "file1");
    ASSERT_TRUE(body);
    std::atomic<int> readsAtCancel{-1};
    source.beforeRead = [&](std::size_t delivered) {
      if (cancel && delivered > 4 * 1024 * 1024 && readsAtCancel.load() < 0) {
        readsAtCancel = source.Reads();
        EXPECT_TRUE(rig.link.Cancel(CallOrder::Next()));
      }
    };
    auto fed = Feed(*body, source, static_cast<std::int64_t>(size));
    ASSERT_EQ(fed.wait_for(30s), std::future_status::ready);
    auto s = fed.get();
    ASSERT_FALSE(s);
    ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
    auto res = created.get();
    if (cancel) {
      EXPECT_EQ(s.error().Text(), "context canceled");
      ASSERT_TRUE(res) << res.error().Text();
      EXPECT_EQ(res->Status, "canceled");
      // The read under way when the cancel came, and no other.
      EXPECT_EQ(source.Reads(), readsAtCancel.load() + 1) << "the body was read on after the cancel";
    } else {
      const std::string named = "file \"film.mp4\" changed or disappeared while it was being sent";
      EXPECT_NE(s.error().Text().find(named), std::string::npos) << s.error().Text();
      ASSERT_FALSE(res);
      EXPECT_NE(res.error().Text().find(named), std::string::npos) << res.error().Text();
    }
    if (sink.Requests() > 0) {
      EXPECT_FALSE(sink.WaitReceived().readerOk);
    }
    EXPECT_TRUE(BackToThreads(threadsBefore));
  }
}

}  // namespace
}  // namespace ormelvik::testing
