// test-sanitize: thread
// A file that arrives whole as a request body: which bodies the upload
// registry takes, how the bytes reach the file's stream (at the reader's
// pace), and how every way out ends the stream and releases the thread.
#include "service/upload/upload_body.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>

#include "service/upload/upload_body_feed.hpp"
#include "support/pipe_reading.hpp"
#include "support/transfer_rig.hpp"

namespace ormelvik::testing {
namespace {

using namespace std::chrono_literals;
using service::FeedUploadBodies;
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

// A form of several files, as the web view serialises one.
std::string Form(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body;
  for (std::size_t i = 0; i < files.size(); ++i) {
    body += (i == 0 ? "" : "\r\n") + Header(files[i].first) + files[i].second;
  }
  return body + Trailer();
}

struct FormFed {
  Status status;
  std::size_t failedAt;
};
// Feeds one body to the bodies of `keys` of the current transfer.
std::future<FormFed> FeedForm(UploadService& up, const std::string& transfer,
                              const std::vector<std::string>& keys, BodySource& source,
                              std::vector<std::int64_t> sizes) {
  std::vector<std::shared_ptr<UploadBody>> bodies;
  for (const auto& k : keys) bodies.push_back(Open(up, transfer, k));
  return std::async(std::launch::async, [bodies = std::move(bodies), &source, sizes = std::move(sizes)] {
    std::vector<char> buffer(256 * 1024);
    FormFed out{Ok(), 99};
    out.status = FeedUploadBodies(bodies, source.Read(), kB, sizes, buffer, out.failedAt);
    return out;
  });
}

// Reads each stream to its end in turn, as the link request does: what
// each gave, and how it ended.
struct StreamRead {
  std::string bytes;
  std::string error;  // "" for a clean end
};
std::vector<std::shared_ptr<PipeReader>> Readers(UploadService& up, const std::vector<std::string>& keys) {
  std::vector<std::shared_ptr<PipeReader>> out;
  for (const auto& k : keys) {
    auto r = up.File(k);
    EXPECT_TRUE(r) << k;
    out.push_back(r ? *r : nullptr);
  }
  return out;
}
std::vector<StreamRead> ReadInTurn(const std::vector<std::shared_ptr<PipeReader>>& readers) {
  std::vector<StreamRead> out;
  for (const auto& reader : readers) {
    StreamRead r;
    for (;;) {
      auto piece = ReadSome(*reader, 64 * 1024);
      if (!piece) {
        r.error = piece.error().Text();
        break;
      }
      if (piece->empty()) break;
      r.bytes += *piece;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Several files in one body: each stream ends as soon as its part has, so
// a reader taking them in turn never waits for the rest of the body; a file
// that changed is named, its stream and those after it end with that
// error, and the ones before it stay whole.
TEST(UploadBody, AFormOfSeveralFilesEndsEachStreamWithItsPart) {
  const std::string a = Bytes(300 * 1024, 1), b = Bytes(70001, 2), c = Bytes(5, 3);
  const std::string changed = "file \"b.bin\" changed or disappeared while it was being sent: ";
  struct Case {
    const char* what;
    std::string body;
    std::optional<Error> failRead;  // the body's read fails once past `failOffset`
    std::size_t failOffset;
    std::vector<StreamRead> want;
    std::size_t failedAt;
    bool fileFault;
  };
  const std::string whole = Form({{"a.bin", a}, {"b.bin", b}, {"c.bin", c}});
  const std::vector<Case> cases = {
      {"all whole", whole, std::nullopt, 0, {{a, ""}, {b, ""}, {c, ""}}, 3, false},
      {"the second cut short",
       Form({{"a.bin", a}, {"b.bin", b.substr(0, 1000)}, {"c.bin", c}}),
       std::nullopt,
       0,
       {{a, ""},
        {b.substr(0, 1000), changed + "1000 of its 70001 bytes came"},
        {"", changed + "1000 of its 70001 bytes came"}},
       1,
       true},
      {"the second longer",
       Form({{"a.bin", a}, {"b.bin", b + "zz"}, {"c.bin", c}}),
       std::nullopt,
       0,
       {{a, ""},
        {b, changed + "it is longer than its 70001 bytes"},
        {"", changed + "it is longer than its 70001 bytes"}},
       1,
       true},
      {"the body unreadable in the second",
       whole,
       Error("Input/output error"),
       320 * 1024,
       {{a, ""},
        {b, "reading \"b.bin\": Input/output error"},
        {"", "reading \"b.bin\": Input/output error"}},
       1,
       true},
      {"a part too few",
       Form({{"a.bin", a}, {"b.bin", b}}),
       std::nullopt,
       0,
       {{a, ""}, {b, ""}, {"", "upload body: it closes after 2 of its 3 parts"}},
       2,
       false},
  };
  // A failed stream may have given some of its bytes first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UploadService up;
    const std::vector<std::string> keys = {"file1", "file2", "file3"};
    const std::string transfer = up.Init(keys);
    auto readers = Readers(up, keys);
    BodySource source(c.body, 10 * 1024);
    source.failAt = c.failRead;
    source.failOffset = c.failOffset;
    auto fed = FeedForm(up, transfer, keys, source, {300 * 1024, 70001, 5});
    auto got = ReadInTurn(readers);
    ASSERT_EQ(fed.wait_for(10s), std::future_status::ready);
    auto f = fed.get();
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].error, c.want[i].error) << keys[i];
      if (c.want[i].error.empty()) {
        EXPECT_TRUE(got[i].bytes == c.want[i].bytes) << keys[i] << ": " << got[i].bytes.size() << " bytes";
      } else {
        EXPECT_LE(got[i].bytes.size(), c.want[i].bytes.size()) << keys[i];
        EXPECT_TRUE(c.want[i].bytes.starts_with(got[i].bytes)) << keys[i];
      }
    }
    if (c.failedAt == 3) {
      ASSERT_TRUE(f.status) << f.status.error().Text();
    } else {
      ASSERT_FALSE(f.status);
      EXPECT_EQ(f.status.error().Text(), c.want[c.failedAt].error);
      EXPECT_EQ(f.status.error().IsFileUnreadable(), c.fileFault);
    }
    EXPECT_EQ(f.failedAt, c.failedAt);
    // Every file of the body is forgotten, as CloseFile does.
    for (const auto& k : keys) EXPECT_FALSE(up.File(k)) << k;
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

// A file of the transfer is fed one way, chunk by chunk or as one body, and
// the registry keeps which, also once the file has ended, so that every
// refusal says why. A body given back, or one of a former transfer, leaves
// the file as it finds it. Each probe starts again from the history.
TEST(UploadBody, AFileIsFedOneWayOnlyAndRefusalsSayWhy) {
  using Held = std::vector<std::shared_ptr<UploadBody>>;
  // Leaves "file1" in the state named; gives the transfer to probe in.
  using History = std::function<std::string(UploadService&, Held&)>;
  const std::string gone = "file does not exist";
  const std::string whole = "file is being sent whole by its upload body";
  const std::string second = "second upload body for file1";
  struct Case {
    const char* what;
    History history;
    std::string chunk;  // what a chunk write answers; "" when it goes
    std::string close;  // what CloseFile answers
    std::string body;   // what OpenBody answers; "" when it opens
    bool readable;      // the reading end is still there
  };
  auto init = [](UploadService& up, Held&) { return up.Init({"file1"}); };
  auto chunk = [](UploadService& up) { EXPECT_TRUE(up.WriteFileChunk("file1", "a", "")); };
  auto open = [](UploadService& up, const std::string& t, Held& held) {
    auto b = up.OpenBody(t, "file1");
    EXPECT_TRUE(b) << b.error().Text();
    held.push_back(b ? *b : nullptr);
    return held.back();
  };
  const std::vector<Case> cases = {
      {"announced only", init, "", "", "", true},
      {"fed by chunks",
       [&](UploadService& up, Held& h) {
         auto t = init(up, h);
         chunk(up);
         return t;
       },
       "", "", "upload body for file1, already fed chunk by chunk", true},
      {"fed by chunks and closed",
       [&](UploadService& up, Held& h) {
         auto t = init(up, h);
         chunk(up);
         EXPECT_TRUE(up.CloseFile("file1"));
         return t;
       },
       gone, gone, "upload body for file1, already fed chunk by chunk", false},
      {"closed without a chunk",
       [&](UploadService& up, Held& h) {
         auto t = init(up, h);
         EXPECT_TRUE(up.CloseFile("file1"));
         return t;
       },
       gone, gone, "upload body for file1, already closed", false},
      {"a body under way",
       [&](UploadService& up, Held& h) {
         auto t = init(up, h);
         open(up, t, h);
         return t;
       },
       whole, whole, second, true},
      {"a body ended",
       [&](UploadService& up, Held& h) {
         auto t = init(up, h);
         if (auto b = open(up, t, h)) b->End();
         return t;
       },
       gone, gone, second, false},
      {"a body given back",
       [&](UploadService& up, Held& h) {
         auto t = init(up, h);
         if (auto b = open(up, t, h)) b->Release();
         return t;
       },
       "", "", "", true},
      {"a former transfer fed by chunks",
       [&](UploadService& up, Held& h) {
         init(up, h);
         chunk(up);
         return init(up, h);
       },
       "", "", "", true},
      {"a former transfer's body ended",
       [&](UploadService& up, Held& h) {
         auto old = open(up, init(up, h), h);
         auto t = init(up, h);
         if (old) old->End();
         return t;
       },
       "", "", "", true},
      {"a former transfer's body given back, the new one's under way",
       [&](UploadService& up, Held& h) {
         auto old = open(up, init(up, h), h);
         auto t = init(up, h);
         open(up, t, h);
         if (old) old->Release();
         return t;
       },
       whole, whole, second, true},
  };
  auto text = [](const Status& s) { return s ? std::string() : s.error().Text(); };
  enum Probe { Chunk, Close, Body, Read };
  for (const auto& c : cases) {
    for (Probe probe : {Chunk, Close, Body, Read}) {
      SCOPED_TRACE(std::string(c.what) + ", probe " + std::to_string(probe));
      UploadService up;
      Held held;  // after `up`: a body dropped at the end still reaches it
      const std::string transfer = c.history(up, held);
      switch (probe) {
        case Chunk:
          EXPECT_EQ(text(up.WriteFileChunk("file1", "a", "")), c.chunk);
          break;
        case Close:
          EXPECT_EQ(text(up.CloseFile("file1")), c.close);
          break;
        case Body: {
          auto b = up.OpenBody(transfer, "file1");
          EXPECT_EQ(b ? std::string() : b.error().Text(), c.body);
          break;
        }
        case Read:
          EXPECT_EQ(static_cast<bool>(up.File("file1")), c.readable);
          break;
      }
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
    auto at =
        got.body.find("filename=\"" + f.name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n");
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

// A cancel while the second file of a form is sent: the request answers
// "canceled", the feeding ends at once without reading on, every stream of
// the form has ended and every thread is back.
TEST(UploadBody, ACancelDuringAFormOfSeveralFilesReleasesEveryOne) {
  LinkSink sink;
  TransferRig rig;
  rig.UseBaseUrl(sink.BaseUrl());
  const std::size_t big = 12 * 1024 * 1024;
  std::vector<PageFile> files = {{"file1", "a.bin", Bytes(70001, 4)},
                                 {"file2", "film.mp4", Bytes(big, 5)},
                                 {"file3", "c.bin", Bytes(3000, 6)}};
  std::vector<std::pair<std::string, std::string>> parts;
  std::vector<std::int64_t> sizes;
  for (const auto& f : files) {
    parts.emplace_back(f.name, f.bytes);
    sizes.push_back(static_cast<std::int64_t>(f.bytes.size()));
  }
  BodySource source(Form(parts), 1024 * 1024);
  const std::size_t threadsBefore = ThreadCount();
  auto transfer = rig.upload.Init(Keys(files));
  ASSERT_TRUE(transfer);
  auto created = rig.StartLinkCreate(Request(files, 1));
  std::atomic<int> readsAtCancel{-1};
  source.beforeRead = [&](std::size_t delivered) {
    if (delivered > 4 * 1024 * 1024 && readsAtCancel.load() < 0) {
      readsAtCancel = source.Reads();
      EXPECT_TRUE(rig.link.Cancel(CallOrder::Next()));
    }
  };
  auto fed = FeedForm(*rig.uploads, *transfer, Keys(files), source, sizes);
  ASSERT_EQ(fed.wait_for(30s), std::future_status::ready);
  auto f = fed.get();
  ASSERT_FALSE(f.status);
  EXPECT_EQ(f.status.error().Text(), "context canceled");
  EXPECT_EQ(f.failedAt, 1u);
  EXPECT_EQ(source.Reads(), readsAtCancel.load() + 1) << "the body was read on after the cancel";
  ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
  auto res = created.get();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Status, "canceled");
  for (const auto& file : files) EXPECT_FALSE(rig.uploads->File(file.key)) << file.key << " is still open";
  if (sink.Requests() > 0) {
    EXPECT_FALSE(sink.WaitReceived().readerOk);
  }
  EXPECT_TRUE(BackToThreads(threadsBefore));
}

// Many small files in one body reach the link request byte for byte, with
// its exact length.
TEST(UploadBody, AFormOfManyFilesFeedsTheLinkRequest) {
  LinkSink sink;
  TransferRig rig;
  rig.UseBaseUrl(sink.BaseUrl());
  std::vector<PageFile> files;
  std::vector<std::pair<std::string, std::string>> parts;
  std::vector<std::int64_t> sizes;
  for (int i = 0; i < 40; ++i) {
    files.push_back({"file" + std::to_string(i + 1), "f" + std::to_string(i) + ".bin",
                     Bytes(static_cast<std::size_t>(i * 997 % 9000), static_cast<unsigned>(i))});
    parts.emplace_back(files.back().name, files.back().bytes);
    sizes.push_back(static_cast<std::int64_t>(files.back().bytes.size()));
  }
  BodySource source(Form(parts), 64 * 1024);
  auto transfer = rig.upload.Init(Keys(files));
  ASSERT_TRUE(transfer);
  auto created = rig.StartLinkCreate(Request(files, 2));
  auto fed = FeedForm(*rig.uploads, *transfer, Keys(files), source, sizes);
  ASSERT_EQ(fed.wait_for(30s), std::future_status::ready);
  auto f = fed.get();
  ASSERT_TRUE(f.status) << f.status.error().Text();
  ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
  auto res = created.get();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Status, "success");
  Received got = sink.WaitReceived();
  EXPECT_TRUE(got.readerOk);
  EXPECT_EQ(got.contentLength, std::to_string(got.body.size()));
  std::size_t from = 0;
  for (const auto& file : files) {
    auto at = got.body.find(
        "filename=\"" + file.name + "\"\r\nContent-Type: application/octet-stream\r\n\r\n", from);
    ASSERT_NE(at, std::string::npos) << file.name;
    at = got.body.find("\r\n\r\n", at) + 4;
    EXPECT_TRUE(got.body.compare(at, file.bytes.size(), file.bytes) == 0) << file.name;
    from = at + file.bytes.size();
  }
}

}  // namespace
}  // namespace ormelvik::testing
