// test-sanitize: thread
// Every way out of a link creation ends cleanly: the page's chunk writes are
// released, the progress reporter stops and no thread is left behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/early_answering_server.hpp"
#include "support/transfer_rig.hpp"

namespace ormelvik::testing {
namespace {

using namespace std::chrono_literals;

std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + i / 1024);
  return s;
}

// A port on which nothing listens.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Fires once; waits end with the server's lifetime at the latest.
struct Latch {
  std::pair<ContextPtr, CancelFunc> c = Context::WithCancel(Context::Background());
  void Open() { c.second(); }
  bool Wait(Clock::duration d) { return c.first->WaitFor(d); }
};

// What every way out must leave behind.
void ExpectCleanEnd(TransferRig& rig, PageFeeder& page, std::size_t threadsBefore, std::size_t files) {
  ASSERT_TRUE(page.EndsWithin(30s)) << "a chunk write of the page was left waiting";
  EXPECT_EQ(page.Closes().size(), files);
  for (const auto& c : page.Closes()) EXPECT_TRUE(c) << "CloseFile must still succeed";
  auto events = rig.Progress().size();
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(rig.Progress().size(), events) << "progress went on after LinkCreate returned";
  EXPECT_TRUE(BackToThreads(threadsBefore)) << "a thread was left behind";
}

// Cancels when the stage is reached; the creation must answer "canceled".
TEST(LinkCancel, AtEveryStageAnswersCanceledAndReleasesEverything) {
  enum Stage { BeforeSending, MidBody, AwaitingAnswer };
  for (Stage stage : {BeforeSending, MidBody, AwaitingAnswer}) {
    SCOPED_TRACE(stage);
    Latch reached, release;  // outlive the server, whose handler waits on them
    LinkSink sink;
    if (stage == MidBody) {
      sink.OnBytes([&](const std::string& body) {
        if (body.size() < 256 * 1024) return;
        reached.Open();
        release.Wait(30s);
      });
    }
    if (stage == AwaitingAnswer) {
      sink.BeforeAnswer([&] {
        reached.Open();
        release.Wait(30s);
      });
    }
    TransferRig rig;
    rig.UseBaseUrl(sink.BaseUrl());
    const std::size_t size = stage == AwaitingAnswer ? 200 * 1024 : 8 * 1024 * 1024;
    std::vector<PageFile> files = {{"file1", "a.bin", Bytes(size)}, {"file2", "b.bin", Bytes(1000)}};
    if (stage == BeforeSending) {
      rig.clients->onClient = [&] { EXPECT_TRUE(rig.link.Cancel(CallOrder::Next())); };
    }
    const std::size_t threadsBefore = ThreadCount();
    ASSERT_TRUE(rig.upload.Init(Keys(files)));
    auto created = rig.StartLinkCreate(Request(files, 1));
    PageFeeder page(rig.upload, files);
    page.Start();
    if (stage != BeforeSending) {
      ASSERT_TRUE(reached.Wait(30s));
      if (stage == AwaitingAnswer) {
        // The whole body was taken: the reporter now says 1.
        for (int i = 0; i < 100 && (rig.Progress().empty() || rig.Progress().back() != "1"); ++i) {
          std::this_thread::sleep_for(20ms);
        }
        ASSERT_FALSE(rig.Progress().empty());
        EXPECT_EQ(rig.Progress().back(), "1");
      }
      EXPECT_TRUE(rig.link.Cancel(CallOrder::Next()));
    }
    ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
    auto res = created.get();
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->Status, "canceled");
    EXPECT_FALSE(res->Data);
    EXPECT_FALSE(res->Error);
    EXPECT_EQ(json::Encode(*res), R"({"status":"canceled","data":null,"error":null})");
    EXPECT_TRUE(rig.shell->UploadsEnded().empty()) << "the user who cancelled is told nothing";
    release.Open();
    ExpectCleanEnd(rig, page, threadsBefore, files.size());
    if (stage == BeforeSending) {
      EXPECT_EQ(sink.Requests(), 0);
      EXPECT_GE(page.FailedWrites(), 1u) << "the first chunk write must fail, not wait";
    }
    if (stage == MidBody) {
      EXPECT_GE(page.FailedWrites(), 1u);
    }
  }
}

// The page holds back its next chunk (a slow disk, a file it fails to
// read) while the user cancels: the request must not wait for it.
TEST(LinkCancel, DoesNotWaitForAPageThatStoppedFeeding) {
  Latch held, resume;
  LinkSink sink;
  TransferRig rig;
  rig.UseBaseUrl(sink.BaseUrl());
  std::vector<PageFile> files = {{"file1", "a.bin", Bytes(1024 * 1024)}};
  const std::size_t threadsBefore = ThreadCount();
  ASSERT_TRUE(rig.upload.Init(Keys(files)));
  auto created = rig.StartLinkCreate(Request(files, 1));
  PageFeeder page(rig.upload, files);
  page.beforeChunk = [&](std::size_t written) {
    if (written != 2) return;
    held.Open();
    resume.Wait(30s);
  };
  page.Start();
  ASSERT_TRUE(held.Wait(30s));
  std::this_thread::sleep_for(50ms);  // the request now waits for the page's third chunk
  EXPECT_TRUE(rig.link.Cancel(CallOrder::Next()));
  auto answered = created.wait_for(10s);
  resume.Open();
  ASSERT_EQ(answered, std::future_status::ready) << "the cancelled request waited for the page";
  auto res = created.get();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Status, "canceled");
  ExpectCleanEnd(rig, page, threadsBefore, files.size());
  EXPECT_EQ(page.FailedWrites(), 1u) << "the held chunk is refused once the page goes on";
}

// The page starts a creation and cancels it; the cancel's thread may run
// before the creation's has registered (forced in every other round, a race
// in the others). The creation the page started before the cancel ends
// "canceled" all the same and releases the page; the one it starts after
// the cancel goes through.
TEST(LinkCancel, ReachesTheCreationStartedBeforeItWhateverOrderTheThreadsRunIn) {
  LinkSink sink;
  TransferRig rig;
  rig.UseBaseUrl(sink.BaseUrl());
  std::vector<PageFile> files = {{"file1", "a.bin", Bytes(200 * 1024)}};
  auto send = [&](std::future<Result<dto::CreatedLinkResponse>> created) {
    PageFeeder page(rig.upload, files);
    page.Start();
    EXPECT_EQ(created.wait_for(30s), std::future_status::ready);
    auto res = created.get();
    EXPECT_TRUE(page.EndsWithin(10s)) << "a chunk write of the page was left waiting";
    return res;
  };
  // A creation that has ended: a cancel that runs early used to reach it.
  ASSERT_TRUE(rig.upload.Init(Keys(files)));
  auto first = send(rig.StartLinkCreate(Request(files, 1)));
  ASSERT_TRUE(first && first->Status == "success");

  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(rig.upload.Init(Keys(files)));
    const CallOrder create = CallOrder::Next(), cancel = CallOrder::Next();
    std::future<Result<dto::CreatedLinkResponse>> created;
    if (round % 2 == 0) {
      EXPECT_TRUE(rig.link.Cancel(cancel));
      created = rig.StartLinkCreate(Request(files, 1), create);
    } else {
      created = rig.StartLinkCreate(Request(files, 1), create);
      EXPECT_TRUE(std::async(std::launch::async, [&] { return rig.link.Cancel(cancel); }).get());
    }
    // The page feeds only now: the creation cannot have ended before the cancel.
    auto res = send(std::move(created));
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->Status, "canceled");
  }

  ASSERT_TRUE(rig.upload.Init(Keys(files)));
  auto after = send(rig.StartLinkCreate(Request(files, 1)));
  ASSERT_TRUE(after) << after.error().Text();
  EXPECT_EQ(after->Status, "success") << "a cancel reached a creation started after it";
}

TEST(LinkProgress, StartsAtZeroRisesAndHoldsOneWhileTheAnswerIsAwaited) {
  LinkSink sink;
  sink.BeforeAnswer([] { std::this_thread::sleep_for(450ms); });
  TransferRig rig;
  rig.UseBaseUrl(sink.BaseUrl());
  std::vector<PageFile> files = {{"file1", "a.bin", Bytes(2 * 1024 * 1024), 16 * 1024, 4ms}};
  ASSERT_TRUE(rig.upload.Init(Keys(files)));
  auto created = rig.StartLinkCreate(Request(files, 1));
  PageFeeder page(rig.upload, files);
  page.Start();
  ASSERT_EQ(created.wait_for(60s), std::future_status::ready);
  auto res = created.get();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Status, "success");

  auto events = rig.Progress();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "0");
  float last = -1;
  int ones = 0;
  bool between = false;
  for (const auto& e : events) {
    char* end = nullptr;
    float v = std::strtof(e.c_str(), &end);
    ASSERT_EQ(*end, '\0') << "not a plain number: " << e;
    EXPECT_GE(v, last) << e;
    EXPECT_LE(v, 1.0f) << e;
    between |= v > 0 && v < 1;
    ones += e == "1";
    last = v;
  }
  EXPECT_TRUE(between) << "no value between 0 and 1";
  EXPECT_GE(ones, 2) << "events must carry 1 while the answer is awaited";
}

// The service refuses the upload (quota) as soon as it has the headers,
// before it has read the body: whether it then keeps reading what still
// comes, as servers do, or drops the connection, its answer is what the
// page gets, every time, and nothing of the transfer is left waiting.
TEST(LinkCreate, TheServiceAnswerBeforeTheBodyEndsIsWhatThePageGets) {
  const std::string quota = R"({"status":413,"class":"Quota","detail":"trop","title":"t"})";
  for (bool drains : {true, false}) {
    SCOPED_TRACE(drains ? "keeps reading" : "drops the connection");
    EarlyAnsweringServer draining(EarlyAnsweringServer::JsonAnswer("413 Payload Too Large", quota));
    LinkSink dropping;
    dropping.AnswerEarly();
    dropping.SetAnswer({413, quota, "application/json"});
    TransferRig rig;
    rig.UseBaseUrl(drains ? draining.BaseUrl() : dropping.BaseUrl());
    std::vector<PageFile> files = {{"file1", "a.bin", Bytes(16 * 1024 * 1024)},
                                   {"file2", "b.bin", Bytes(100)}};
    const std::size_t threadsBefore = ThreadCount();
    ASSERT_TRUE(rig.upload.Init(Keys(files)));
    auto created = rig.StartLinkCreate(Request(files, 1));
    PageFeeder page(rig.upload, files);
    page.Start();
    ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
    auto res = created.get();
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->Status, "error");
    ASSERT_TRUE(res->Error);
    EXPECT_EQ(res->Error->Status, 413);
    EXPECT_EQ(res->Error->Detail, "trop");
    ExpectCleanEnd(rig, page, threadsBefore, files.size());
    EXPECT_GE(page.FailedWrites(), 1u);
  }
}

TEST(LinkCreate, FailsCleanlyWhenTheConnectionIsRefused) {
  TransferRig rig;
  rig.UseBaseUrl("http://127.0.0.1:" + std::to_string(ClosedPort()));
  std::vector<PageFile> files = {{"file1", "a.bin", Bytes(300 * 1024)}};
  const std::size_t threadsBefore = ThreadCount();
  ASSERT_TRUE(rig.upload.Init(Keys(files)));
  auto created = rig.StartLinkCreate(Request(files, 1));
  PageFeeder page(rig.upload, files);
  page.Start();
  ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
  auto res = created.get();
  ASSERT_FALSE(res);
  EXPECT_FALSE(res.error().Is(ErrorKind::Canceled));
  ExpectCleanEnd(rig, page, threadsBefore, files.size());
  EXPECT_EQ(page.FailedWrites(), 1u);
}

// A stream that does not deliver its announced size, or a document whose
// stream is missing, fails the request; the service never gets a body that
// disagrees with its Content-Length.
TEST(LinkCreate, FailsWhenAStreamDisagreesWithItsDocument) {
  struct Case {
    const char* what;
    std::vector<PageFile> files;
    std::vector<std::string> registered;
    std::vector<std::int64_t> announced;
    const char* wantInError;
    const char* wantInLog;
  };
  const std::vector<Case> cases = {
      {"fewer bytes",
       {{"file1", "a", Bytes(70 * 1024)}},
       {"file1"},
       {100 * 1024},
       "ended after",
       "[ERROR : document file1 ended after"},
      {"more bytes",
       {{"file1", "a", Bytes(70 * 1024)}},
       {"file1"},
       {50 * 1024},
       "longer",
       "[ERROR : document file1 is longer"},
      {"second document short",
       {{"file1", "a", Bytes(1000)}, {"file2", "b", Bytes(10)}},
       {"file1", "file2"},
       {1000, 11},
       "ended after",
       "[ERROR : document file2 ended after 10 of its 11 bytes]"},
      {"stream never registered",
       {{"file1", "a", Bytes(10)}, {"file2", "b", Bytes(10)}},
       {"file1"},
       {},
       "file does not exist",
       "[WARN : Document not sent]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkSink sink;
    TransferRig rig;
    rig.UseBaseUrl(sink.BaseUrl());
    const std::size_t threadsBefore = ThreadCount();
    ASSERT_TRUE(rig.upload.Init(c.registered));
    auto created = rig.StartLinkCreate(Request(c.files, 1, c.announced));
    PageFeeder page(rig.upload, c.files);
    page.Start();
    ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
    auto res = created.get();
    ASSERT_FALSE(res) << "status " << res->Status;
    EXPECT_NE(res.error().Text().find(c.wantInError), std::string::npos) << res.error().Text();
    ASSERT_TRUE(page.EndsWithin(30s));
    EXPECT_TRUE(BackToThreads(threadsBefore));
    EXPECT_NE(rig.Log().find(c.wantInLog), std::string::npos) << rig.Log();
    if (sink.Requests() > 0) {
      Received got = sink.WaitReceived();
      EXPECT_FALSE(got.readerOk) << "the service got a whole body that breaks the layout";
      EXPECT_LT(got.body.size(), std::stoul(got.contentLength));
    }
  }
}

// When a document fails, the request fails with that document's own error,
// word for word, rather than with the transport's report of the body it
// gave up on: it is what names the file to the user.
TEST(LinkCreate, AFailedDocumentIsTheReasonGiven) {
  struct Case {
    const char* what;
    std::vector<PageFile> files;
    std::vector<std::string> registered;
    std::vector<std::int64_t> announced;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"a stream short",
       {{"file1", "a", Bytes(1000)}, {"file2", "b", Bytes(10)}},
       {"file1", "file2"},
       {1000, 11},
       "document file2 ended after 10 of its 11 bytes"},
      {"a stream missing",
       {{"file1", "a", Bytes(10)}, {"file2", "b", Bytes(10)}},
       {"file1"},
       {},
       "file does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LinkSink sink;
    TransferRig rig;
    rig.UseBaseUrl(sink.BaseUrl());
    ASSERT_TRUE(rig.upload.Init(c.registered));
    auto created = rig.StartLinkCreate(Request(c.files, 1, c.announced));
    PageFeeder page(rig.upload, c.files);
    page.Start();
    ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
    auto res = created.get();
    ASSERT_FALSE(res) << "status " << res->Status;
    EXPECT_EQ(res.error().Text(), c.want);
    ASSERT_TRUE(page.EndsWithin(30s));
  }
}

// The page closes an empty file at once, without a chunk, often before the
// link creation reaches it.
TEST(LinkCreate, SendsAnEmptyFileThatThePageClosedFirst) {
  LinkSink sink;
  TransferRig rig;
  rig.UseBaseUrl(sink.BaseUrl());
  std::vector<PageFile> files = {{"file1", "empty.txt", ""}, {"file2", "b.txt", "bee"}};
  ASSERT_TRUE(rig.upload.Init(Keys(files)));
  ASSERT_TRUE(rig.upload.CloseFile("file1"));
  std::vector<PageFile> rest = {files[1]};
  auto created = rig.StartLinkCreate(Request(files, 1));
  PageFeeder page(rig.upload, rest);
  page.Start();
  ASSERT_EQ(created.wait_for(30s), std::future_status::ready);
  auto res = created.get();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Status, "success");
  Received got = sink.WaitReceived();
  EXPECT_NE(got.body.find("filename=\"empty.txt\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n--"),
            std::string::npos);
  EXPECT_EQ(got.contentLength, std::to_string(got.body.size()));
}

}  // namespace
}  // namespace ormelvik::testing
