// The curl client against real HTTP servers on 127.0.0.1.
// test-sanitize: thread
#include "platform/http/http_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "core/byte_pipe.hpp"
#include "support/early_answering_server.hpp"
#include "support/https_loopback_server.hpp"
#include "support/loopback_server.hpp"

// Requests below name only the fields they use.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ormelvik {
namespace {

using namespace std::chrono_literals;
using testing::EarlyAnsweringServer;
using testing::HttpsLoopbackServer;
using testing::LoopbackServer;

// Gives the byte at absolute offset i of the test body, so either side can check data however it
// was split into pieces. Offset 0 gives 7, offset 1 gives 38, offset 8 gives 255 % 251 = 4. The
// sequence repeats only after 251 bytes, so a block lost or repeated at a size such as 1000 or
// 65536 shifts the pattern and shows up as a mismatch.
char PatternByte(std::int64_t i) { return static_cast<char>((i * 31 + 7) % 251); }

// A body source of `actual` pattern bytes, handed out at most `step` at a
// time; counts what was taken.
struct PatternSource {
  // May differ from the contentLength a test announces; that is how bodies that are too short or
  // too long are made.
  std::int64_t actual;
  std::size_t step = 1000;
  // Shared by this object and every source made from it, so a test can read the count after the
  // client has worked on its own copy of the source. It is never reset: a second Source() goes on
  // where the first stopped, so each request needs a new PatternSource.
  std::shared_ptr<std::atomic<std::int64_t>> taken = std::make_shared<std::atomic<std::int64_t>>(0);

  BodySource Source() const {
    return [actual = actual, step = step, taken = taken](std::span<char> buf) -> Result<std::size_t> {
      std::int64_t at = taken->load();
      std::size_t n = std::min<std::int64_t>(
          {static_cast<std::int64_t>(buf.size()), static_cast<std::int64_t>(step), actual - at});
      for (std::size_t i = 0; i < n; ++i) buf[i] = PatternByte(at + static_cast<std::int64_t>(i));
      *taken += static_cast<std::int64_t>(n);
      return n;
    };
  }
};

// What an upload handler saw: headers and whether the bytes were the pattern.
struct UploadSeen {
  // Guards the fields below: server threads write them while the test's thread reads them. `calls`
  // and `complete` add up over requests, while the rest describe only the request whose handler
  // finished last.
  std::mutex mu;
  int calls = 0;
  int complete = 0;  // calls whose whole announced body arrived
  std::string content_length;
  std::string transfer_encoding;
  std::string expect;
  std::string content_type;
  std::int64_t received = 0;
  bool pattern_ok = true;
};

// Registers the handler for POST /upload; the tests call it before Start(). The handler keeps a
// reference to `seen`, so `seen` has to be declared before the server and so destroyed after it.
void ServeUpload(LoopbackServer& srv, UploadSeen& seen) {
  srv.server().Post("/upload", [&seen](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read) {
    std::int64_t received = 0;
    bool ok = true;
    // The reader hands over the body in pieces of its own choosing and returns false when the body
    // breaks off early. That result is what separates a complete upload from one whose connection
    // closed half way.
    bool whole = read([&](const char* data, size_t len) {
      for (size_t i = 0; i < len; ++i)
        if (data[i] != PatternByte(received + static_cast<std::int64_t>(i))) ok = false;
      // Advanced only after the loop, because the loop uses it as the offset of the piece's first
      // byte.
      received += static_cast<std::int64_t>(len);
      // Goes on reading even after a mismatch, so the received count stays exact and a damaged
      // body can be told from a short one.
      return true;
    });
    // Taken only once the body is in, so a slow or stuck upload does not keep the test's thread
    // off `seen`. The fields are filled before the answer goes out, so a client that has the 201
    // finds them set.
    std::lock_guard lk(seen.mu);
    ++seen.calls;
    if (whole) ++seen.complete;
    seen.content_length = req.get_header_value("Content-Length");
    seen.transfer_encoding = req.get_header_value("Transfer-Encoding");
    seen.expect = req.get_header_value("Expect");
    seen.content_type = req.get_header_value("Content-Type");
    seen.received = received;
    seen.pattern_ok = ok;
    res.status = 201;
    res.set_header("X-Received", std::to_string(received));
    res.set_content("stored", "text/plain");
  });
}

TEST(HttpClient, StreamedBodyIsSentWithItsExactLengthAndNeverChunked) {
  UploadSeen seen;  // outlives the server's threads
  LoopbackServer srv;
  ServeUpload(srv, seen);
  srv.Start();
  auto client = NewCurlHttpClient();

  // Sizes around curl's own buffer and its 1 MiB threshold for
  // "Expect: 100-continue", and an empty body.
  for (std::int64_t size :
       {std::int64_t{0}, std::int64_t{1}, std::int64_t{65537}, std::int64_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(size);
    PatternSource src{size};
    HttpRequest req{.method = "POST",
                    .url = srv.Url("/upload"),
                    .headers = {{"Content-Type", "application/octet-stream"}},
                    .body = src.Source(),
                    .contentLength = size};
    auto res = client->Do(Context::Background(), req);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, "stored");
    EXPECT_EQ(res->Header("x-RECEIVED"), std::to_string(size));
    std::lock_guard lk(seen.mu);
    EXPECT_EQ(seen.content_length, std::to_string(size));
    EXPECT_EQ(seen.transfer_encoding, "");
    EXPECT_EQ(seen.expect, "");
    EXPECT_EQ(seen.content_type, "application/octet-stream");
    EXPECT_EQ(seen.received, size);
    EXPECT_TRUE(seen.pattern_ok);
  }
}

TEST(HttpClient, InMemoryBodyMethodsAndResponseHeaders) {
  LoopbackServer srv;
  srv.server().Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Method", req.method);
    res.set_header("X-Length", req.get_header_value("Content-Length"));
    res.set_content(req.body, "text/plain");
  });
  srv.server().Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 404;
    res.set_header("X-Method", req.method);
    res.set_header("X-Token", req.get_header_value("Authorization"));
    res.set_content("nothing here", "text/plain");
  });
  srv.Start();
  auto client = NewCurlHttpClient();

  auto put = client->Do(Context::Background(),
                        {.method = "PUT", .url = srv.Url("/echo"), .bodyText = std::string("a=1&b=2")});
  ASSERT_TRUE(put) << put.error().Text();
  EXPECT_EQ(put->status, 200);
  EXPECT_EQ(put->body, "a=1&b=2");
  EXPECT_EQ(put->Header("X-Method"), "PUT");
  EXPECT_EQ(put->Header("X-Length"), "7");
  EXPECT_EQ(put->Header("Content-Type"), "text/plain");
  EXPECT_EQ(put->Header("X-Absent"), std::nullopt);

  // A non-2xx answer is an answer, not an error.
  auto get = client->Do(Context::Background(),
                        {.url = srv.Url("/echo"), .headers = {{"Authorization", "Bearer t"}}});
  ASSERT_TRUE(get) << get.error().Text();
  EXPECT_EQ(get->status, 404);
  EXPECT_EQ(get->body, "nothing here");
  EXPECT_EQ(get->Header("x-method"), "GET");
  EXPECT_EQ(get->Header("X-Token"), "Bearer t");
}

TEST(HttpClient, BodyOfTheWrongLengthFailsWithoutAFullRequestReachingTheServer) {
  UploadSeen seen;  // outlives the server's threads
  LoopbackServer srv;
  ServeUpload(srv, seen);
  srv.Start();
  auto client = NewCurlHttpClient();

  struct Case {
    std::int64_t announced, actual;
    const char* error_part;
  };
  for (const Case& c : {Case{100000, 60000, "body ended after 60000 of 100000 bytes"},
                        Case{100000, 100001, "longer than its Content-Length of 100000"},
                        Case{1000, 1000000, "longer than its Content-Length of 1000"},
                        Case{0, 10, "longer than its Content-Length of 0"}}) {
    SCOPED_TRACE(c.error_part);
    PatternSource src{c.actual};
    auto res = client->Do(
        Context::Background(),
        {.method = "POST", .url = srv.Url("/upload"), .body = src.Source(), .contentLength = c.announced});
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().Text().find("Post \"" + srv.Url("/upload") + "\": "), std::string::npos)
        << res.error().Text();
    EXPECT_NE(res.error().Text().find(c.error_part), std::string::npos) << res.error().Text();
    EXPECT_FALSE(res.error().IsContextEnd());
  }
  // A broken request reaches the handler (if at all) when its connection
  // closes, before Do returns; a later request on a fresh connection is
  // served after that. Only that later one may be complete.
  auto after = client->Do(Context::Background(),
                          {.method = "POST", .url = srv.Url("/upload"), .bodyText = std::string()});
  ASSERT_TRUE(after) << after.error().Text();
  std::lock_guard lk(seen.mu);
  EXPECT_EQ(seen.complete, 1);
}

TEST(HttpClient, SourceErrorFailsTheRequestKeepingItAsCause) {
  UploadSeen seen;  // outlives the server's threads
  LoopbackServer srv;
  ServeUpload(srv, seen);
  srv.Start();
  int calls = 0;
  BodySource failing = [&](std::span<char> buf) -> Result<std::size_t> {
    // Three calls give at most 100 bytes each, so at most 300 of the announced 5000 are out when
    // the fourth call fails. The error therefore always strikes in the middle of the body.
    if (++calls > 3) return std::unexpected(Error::Migrated("https://elsewhere.test"));
    std::memset(buf.data(), 'x', std::min<std::size_t>(buf.size(), 100));
    return std::min<std::size_t>(buf.size(), 100);
  };
  auto res = NewCurlHttpClient()->Do(
      Context::Background(),
      {.method = "POST", .url = srv.Url("/upload"), .body = failing, .contentLength = 5000});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "Post \"" + srv.Url("/upload") + "\": Migrated");
  // The text above says only "Migrated"; the address travels in the error itself. Wrapping the
  // cause as plain text would lose it.
  EXPECT_EQ(res.error().MigratedUrl(), "https://elsewhere.test");
}

// The upload case: the body comes from a pipe whose writer stops writing.
// The owner of the pipe closes it when the context ends; the request must
// then end with the context's error, whatever the server does.
TEST(HttpClient, CancellingDuringAPipedUploadEndsTheRequestAtOnce) {
  UploadSeen seen;  // outlives the server's threads
  LoopbackServer srv;
  ServeUpload(srv, seen);
  srv.Start();

  for (bool deadline : {false, true}) {
    SCOPED_TRACE(deadline ? "deadline" : "cancel");
    auto [ctx, cancel] = deadline ? Context::WithTimeout(Context::Background(), 1s)
                                  : Context::WithCancel(Context::Background());
    auto [reader, writer] = BytePipe::Make();
    OnDoneGuard close_pipe(ctx, [r = reader, ctx = ctx.get()] { r->CloseWithError(*ctx->Err()); });

    std::atomic<bool> first_chunk_taken{false};
    std::thread feeder([w = writer, &first_chunk_taken] {
      std::string chunk(64 * 1024, 'z');
      if (w->Write(chunk)) first_chunk_taken = true;
      // ...and then nothing more: the page went quiet. This write waits
      // until the reading end is closed.
      (void)w->Write(chunk);
    });
    std::thread canceller([&, cancel = cancel] {
      if (deadline) return;
      while (!first_chunk_taken) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(100ms);
      cancel();
    });

    BodySource source = [r = reader](std::span<char> buf) { return r->Read(buf); };
    auto start = Clock::now();
    auto res = NewCurlHttpClient()->Do(
        ctx,
        {.method = "POST", .url = srv.Url("/upload"), .body = source, .contentLength = 10 * 1024 * 1024});
    auto took = Clock::now() - start;
    canceller.join();
    feeder.join();

    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().IsContextEnd()) << res.error().Text();
    EXPECT_EQ(res.error().Is(ErrorKind::DeadlineExceeded), deadline);
    if (!deadline) {
      EXPECT_TRUE(first_chunk_taken);
    }
    // Nothing else would end it: the feeder and the server wait for good.
    EXPECT_LT(took, 5s);
  }
}

TEST(HttpClient, EndingTheContextWhileTheServerWorksEndsTheRequestAtOnce) {
  std::atomic<int> started{0};
  LoopbackServer srv;
  // Counts its entry before it sleeps, so the test can tell that the server is at work. The sleep
  // is bound to the server's lifetime, so it need not run its full 60 s when the test is over.
  srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++started;
    (void)SleepFor(srv.Lifetime(), 60s);
    res.set_content("late", "text/plain");
  });
  srv.Start();
  // Far above the 5 s checked below, so the client's own timeout cannot be what ends a request in
  // time.
  auto client = NewCurlHttpClient({.timeout = std::chrono::seconds(60)});

  struct Case {
    const char* name;
    bool deadline;
    bool cancelled_before;
  };
  for (const Case& c : {Case{"cancel", false, false}, Case{"deadline", true, false},
                        Case{"already cancelled", false, true}}) {
    SCOPED_TRACE(c.name);
    // The counter runs on across the cases, so each one compares with its own starting value: the
    // canceller waits for it to change, and the last case checks that it did not.
    int started_before = started;
    auto [ctx, cancel] = c.deadline ? Context::WithTimeout(Context::Background(), 300ms)
                                    : Context::WithCancel(Context::Background());
    if (c.cancelled_before) cancel();
    std::thread canceller([&, cancel = cancel] {
      if (c.deadline || c.cancelled_before) return;
      while (started == started_before) std::this_thread::sleep_for(1ms);
      cancel();
    });
    auto start = Clock::now();
    auto res = client->Do(ctx, {.url = srv.Url("/slow")});
    auto took = Clock::now() - start;
    canceller.join();

    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Text(), "Get \"" + srv.Url("/slow") + "\": " +
                                      (c.deadline ? "context deadline exceeded" : "context canceled"));
    EXPECT_TRUE(res.error().IsContextEnd());
    EXPECT_LT(took, 5s);
    if (c.cancelled_before) {
      // With a context that has already ended the request must fail before it reaches the handler.
      EXPECT_EQ(started, started_before);
    }
  }
}

TEST(HttpClient, RedirectPolicyCanBeSwitchedAtRunTime) {
  LoopbackServer srv;
  srv.server().Get("/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/to", 302);
    res.set_content("moved", "text/plain");
  });
  srv.server().Get("/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Final", "yes");
    res.set_content("arrived", "text/plain");
  });
  srv.server().Get("/loop",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 307); });
  srv.Start();
  auto client = NewCurlHttpClient();

  struct Step {
    std::optional<bool> follow;  // set before the request
    long status;
    const char* body;
  };
  for (const Step& s : {Step{std::nullopt, 200, "arrived"}, Step{false, 302, "moved"},
                        Step{false, 302, "moved"}, Step{true, 200, "arrived"}}) {
    if (s.follow) client->SetFollowRedirects(*s.follow);
    auto res = client->Do(Context::Background(), {.url = srv.Url("/from")});
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, s.status);
    EXPECT_EQ(res->body, s.body);
    if (s.status == 302) {
      EXPECT_EQ(res->Header("Location"), "/to");
      EXPECT_EQ(res->Header("X-Final"), std::nullopt);
    } else {
      EXPECT_EQ(res->Header("X-Final"), "yes");
      EXPECT_EQ(res->Header("Location"), std::nullopt);
    }
  }

  auto loop = client->Do(Context::Background(), {.url = srv.Url("/loop")});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Text(), "Get \"" + srv.Url("/loop") + "\": stopped after 10 redirects");
}

TEST(HttpClient, AnswerBodyCanStreamIntoASink) {
  // Outlives the server, whose threads copy from it.
  const std::string big = [] {
    std::string b(5 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = PatternByte(static_cast<std::int64_t>(i));
    return b;
  }();
  LoopbackServer srv;
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  srv.server().Get("/from", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/to", 302);
    res.set_content("moved", "text/plain");
  });
  srv.server().Get("/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("arrived", "text/plain");
  });
  srv.Start();
  auto client = NewCurlHttpClient();

  // /big shows that a long answer arrives in parts. /from shows that the 302's own body, "moved",
  // is kept out of the sink, which must get "arrived" and nothing else.
  for (const char* path : {"/big", "/from"}) {
    SCOPED_TRACE(path);
    std::string got;
    int pieces = 0;
    HttpRequest req{.url = srv.Url(path)};
    req.responseSink = [&](std::string_view bytes) -> Status {
      got += bytes;
      ++pieces;
      return Ok();
    };
    auto res = client->Do(Context::Background(), req);
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, 200);
    // With a sink set the bytes go there only; the response's own body stays empty.
    EXPECT_EQ(res->body, "");
    // Compared inside EXPECT_TRUE, so a mismatch does not print 5 MiB of bytes.
    EXPECT_TRUE(got == (std::string_view(path) == "/big" ? big : "arrived"));
    if (std::string_view(path) == "/big") {
      EXPECT_GT(pieces, 1);
    }
  }

  int pieces = 0;
  HttpRequest refusing{.url = srv.Url("/big")};
  refusing.responseSink = [&](std::string_view) -> Status {
    // Accepts the first piece and refuses the second. The refusal has to become the request's
    // error, and the count of exactly 2 below shows that the sink is not called again after it
    // failed.
    if (++pieces == 2) return Fail("disk full");
    return Ok();
  };
  auto res = client->Do(Context::Background(), refusing);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "Get \"" + srv.Url("/big") + "\": disk full");
  EXPECT_EQ(pieces, 2);
}

// The service may answer (413) and close before it has read the body. The
// request ends with that answer, and stops sending.
TEST(HttpClient, EarlyAnswerBeforeTheBodyEndsEndsTheRequest) {
  LoopbackServer srv;
  srv.server().Post("/small",
                    [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
                      res.status = 413;
                      res.set_header("Connection", "close");
                      res.set_content("too large", "text/plain");
                    });
  srv.Start();
  const std::int64_t size = std::int64_t{1} << 30;
  PatternSource src{size, 64 * 1024};
  auto res = NewCurlHttpClient()->Do(
      Context::Background(),
      {.method = "POST", .url = srv.Url("/small"), .body = src.Source(), .contentLength = size});
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, "too large");
  EXPECT_LT(src.taken->load(), size);
}

TEST(HttpClient, EarlyAnswerFromAServerThatDrainsTheBodyIsReturned) {
  const std::string json = R"({"status":413,"class":"PayloadTooLarge","detail":"quota"})";
  // Unlike the test above, this server goes on reading after it has answered, so no failed send
  // tells the client to stop: it must act on the answer itself.
  EarlyAnsweringServer srv(EarlyAnsweringServer::JsonAnswer("413 Payload Too Large", json));
  const std::int64_t size = std::int64_t{1} << 30;
  PatternSource src{size, 64 * 1024};
  auto res = NewCurlHttpClient()->Do(
      Context::Background(),
      {.method = "POST", .url = srv.Url(), .body = src.Source(), .contentLength = size});
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(res->body, json);
  EXPECT_LT(src.taken->load(), size);
}

// The service answered and reset the connection (it had not read the body)
// while the client was getting its next piece of body; the send that
// follows fails. The answer had arrived: it is the request's outcome, and
// its body goes where a read one would (the sink, or memory within bound).
TEST(HttpClient, AnAnswerThatArrivedWinsOverTheFailedSendAfterIt) {
  const std::string json = R"({"status":413,"class":"PayloadTooLarge","detail":"quota"})";
  struct Case {
    std::string what;
    std::size_t maxBodyBytes;
    bool sink;
    std::string error;  // empty: the answer is the outcome
  };
  for (const auto& c : {Case{"in memory", std::size_t{4} << 20, false, ""}, Case{"to a sink", 16, true, ""},
                        Case{"past the bound", 16, false, "answer body is larger than 16 bytes"}}) {
    SCOPED_TRACE(c.what);
    auto held = Context::WithCancel(Context::Background());  // the source waits in its read
    EarlyAnsweringServer srv(EarlyAnsweringServer::JsonAnswer("413 Payload Too Large", json),
                             {.drain = false, .beforeAnswer = [&] {
                                held.first->WaitFor(10s);
                                std::this_thread::sleep_for(50ms);  // unread body in its buffer
                              }});
    const std::int64_t size = std::int64_t{1} << 30;
    PatternSource pattern{size, 64 * 1024};
    BodySource inner = pattern.Source();
    BodySource source = [&](std::span<char> buf) -> Result<std::size_t> {
      if (!held.first->Done() && pattern.taken->load() >= 256 * 1024) {
        held.second();
        // Until the answer and the reset are in.
        std::this_thread::sleep_for(300ms);
      }
      return inner(buf);
    };
    std::string sunk;
    BodySink sink = [&](std::string_view part) -> Status {
      sunk.append(part);
      return Ok();
    };
    auto res = NewCurlHttpClient({.maxBodyBytes = c.maxBodyBytes})
                   ->Do(Context::Background(), {.method = "POST",
                                                .url = srv.Url(),
                                                .body = source,
                                                .contentLength = size,
                                                .responseSink = c.sink ? sink : BodySink()});
    EXPECT_LT(pattern.taken->load(), size);
    if (!c.error.empty()) {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Text(), "Post \"" + srv.Url() + "\": " + c.error);
      continue;
    }
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(c.sink ? sunk : res->body, json);
    EXPECT_EQ(c.sink ? res->body : sunk, "");
  }
}

TEST(HttpClient, TransportFailuresAreErrorsNamingTheRequest) {
  int closed_port;
  {
    LoopbackServer gone;
    gone.Start();
    closed_port = gone.port();
  }
  LoopbackServer srv;
  srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    (void)SleepFor(srv.Lifetime(), 60s);
    res.set_content("late", "text/plain");
  });
  srv.Start();

  std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  auto refused = NewCurlHttpClient()->Do(
      Context::Background(), {.method = "POST", .url = refused_url, .bodyText = std::string("{}")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Post \"" + refused_url + "\": connection refused");

  auto start = Clock::now();
  auto timed_out =
      NewCurlHttpClient({.timeout = 250ms})->Do(Context::Background(), {.url = srv.Url("/slow")});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().Text(),
            "Get \"" + srv.Url("/slow") + "\": client timeout of 250 ms exceeded");
  EXPECT_FALSE(timed_out.error().IsContextEnd());
  EXPECT_LT(Clock::now() - start, 5s);

  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Bad", "a\r\nX-Injected: 1"}, {"Bad Name", "v"}, {"", "v"}}) {
    auto bad = NewCurlHttpClient()->Do(Context::Background(),
                                       {.url = srv.Url("/slow"), .headers = {{name, value}}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().Text().find("invalid header field"), std::string::npos);
  }
}

// Redirects lead to https, or stay on plain http between loopback
// addresses when the request started there; nothing goes from https down to
// http. Three real servers: plain A and B, and S over TLS.
TEST(HttpClient, RedirectsFollowOnlyToHttpsOrBetweenLoopbackHttp) {
  std::atomic<int> plainFinal{0};
  LoopbackServer b;
  b.server().Get("/final", [&](const httplib::Request&, httplib::Response& res) {
    ++plainFinal;
    res.set_content("plain", "text/plain");
  });
  b.Start();
  HttpsLoopbackServer s;
  s.server().Get("/final", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  s.server().Get("/to-s",
                 [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 302); });
  s.server().Get("/to-b", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(b.Url("/final"), 302);
  });
  s.Start();
  LoopbackServer a;
  auto redirect = [&a](const std::string& path, std::function<std::string()> target, int status) {
    a.server().Get(path, [target, status](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(target(), status);
    });
  };
  redirect("/to-b", [&] { return b.Url("/final"); }, 307);
  redirect(
      "/to-localhost-b", [&] { return "http://localhost:" + std::to_string(b.port()) + "/final"; }, 302);
  redirect("/to-s", [&] { return s.Url("/final"); }, 302);
  redirect("/via-s-to-b", [&] { return s.Url("/to-b"); }, 302);
  redirect("/to-remote-http", [] { return std::string("http://example.invalid/final"); }, 301);
  redirect("/to-file", [] { return std::string("file:///etc/passwd"); }, 302);
  a.Start();
  auto client = NewCurlHttpClient({.caFile = s.CaFile()});

  struct Case {
    std::string url;
    std::string body;     // of the answer, when followed
    std::string refused;  // the target named by the error, when refused
  };
  const std::vector<Case> cases = {
      {a.Url("/to-b"), "plain", ""},
      {a.Url("/to-localhost-b"), "plain", ""},
      {a.Url("/to-s"), "secure", ""},
      {s.Url("/to-s"), "secure", ""},
      {s.Url("/to-b"), "", b.Url("/final")},
      {a.Url("/via-s-to-b"), "", b.Url("/final")},
      {a.Url("/to-remote-http"), "", "http://example.invalid/final"},
      {a.Url("/to-file"), "", "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const int before = plainFinal.load();
    auto res = client->Do(Context::Background(), {.url = c.url});
    if (c.refused.empty()) {
      ASSERT_TRUE(res) << res.error().Text();
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, c.body);
      continue;
    }
    ASSERT_FALSE(res) << "followed to " << res->body;
    EXPECT_NE(res.error().Text().find("refusing to follow the redirect to \"" + c.refused + "\""),
              std::string::npos)
        << res.error().Text();
    EXPECT_EQ(plainFinal.load(), before) << "the plain http server was reached";
  }

  // A request that must not follow gets the 3xx itself, whatever the client.
  auto kept = client->Do(Context::Background(), {.url = a.Url("/to-b"), .noRedirects = true});
  ASSERT_TRUE(kept) << kept.error().Text();
  EXPECT_EQ(kept->status, 307);
  EXPECT_EQ(kept->Header("Location"), b.Url("/final"));
}

// Plays one scripted peer: accepts one connection and runs `script` on it
// on a thread of its own. Scripts wait on Lifetime(), which ends with the
// object.
class ScriptedPeer {
 public:
  // With an empty script the peer only listens and never accepts, so connections stay in the
  // kernel's queue, whose length is `backlog`.
  explicit ScriptedPeer(std::function<void(int fd, const ContextPtr& life)> script, int backlog = 1)
      : script_(std::move(script)) {
    std::tie(life_, end_) = Context::WithCancel(Context::Background());
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in `addr` is 0, so the kernel picks a free one at bind; getsockname then writes it
    // back for Url() and port().
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, backlog) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    // Started last, because Serve() uses the socket, the context and the script set up above.
    if (script_) thread_ = std::thread([this] { Serve(); });
  }
  // The order matters. Ending the context wakes a script that sleeps on it, shutdown wakes a
  // pending accept, and only then can the join return. The socket is closed after the join, so the
  // thread never calls accept on a descriptor that is already closed.
  ~ScriptedPeer() {
    end_();
    shutdown(fd_, SHUT_RDWR);  // wakes a pending accept
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Url(const std::string& path = "/x") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  // Reads until the end of the request's head; what came after it.
  static std::string ReadHead(int c) {
    std::string in;
    char buf[4096];
    // Searches everything read so far, not just the last piece, because the blank line that ends
    // the head may be split between two reads.
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      // A closed connection, an error and the 10 s receive timeout all give an empty string, the
      // same as a head with nothing after it.
      if (n <= 0) return "";
      in.append(buf, static_cast<std::size_t>(n));
    }
    // One read may take in the start of the body too. For "...\r\n\r\nabc" this returns "abc",
    // which scripts must count as body already received.
    return in.substr(in.find("\r\n\r\n") + 4);
  }
  static void Send(int c, const std::string& bytes) { (void)!write(c, bytes.data(), bytes.size()); }

 private:
  void Serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    timeval tv{.tv_sec = 10, .tv_usec = 0};  // never wait for good
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    script_(c, life_);
    close(c);
  }

  std::function<void(int, const ContextPtr&)> script_;
  ContextPtr life_;
  CancelFunc end_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Nothing waits for good: connecting, a connection on which nothing moves
// (answer or upload), and a service that never answers after the body each
// end the request with an error that names the limit. Limits are short
// here; the real ones are a minute and more.
TEST(HttpClient, RequestsThatStopMovingEndAtTheirLimits) {
  // The stall and answer limits differ, so the number in the error text shows which of them ended
  // the request.
  const HttpClientOptions quick{.connectLimit = 300ms, .stallLimit = 300ms, .answerLimit = 600ms};
  struct Case {
    const char* what;
    std::function<void(int, const ContextPtr&)> peer;
    bool upload;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"answer stops half way",
       [](int c, const ContextPtr& life) {
         ScriptedPeer::ReadHead(c);
         // Promises 100 bytes and sends 10. The connection stays open, so only the missing
         // movement can end the request.
         ScriptedPeer::Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
         (void)SleepFor(life, 10s);
       },
       false, "connection stalled: no byte moved for 300 ms"},
      {"no answer at all",
       [](int c, const ContextPtr& life) {
         ScriptedPeer::ReadHead(c);
         (void)SleepFor(life, 10s);
       },
       false, "connection stalled: no byte moved for 300 ms"},
      {"upload no longer taken",
       [](int c, const ContextPtr& life) {
         // Reads the head and then nothing more. The 256 MiB body fills the socket buffers and
         // sending comes to a halt.
         ScriptedPeer::ReadHead(c);
         (void)SleepFor(life, 10s);
       },
       true, "connection stalled: no byte moved for 300 ms"},
      {"whole body taken, no answer",
       [](int c, const ContextPtr& life) {
         std::string got = ScriptedPeer::ReadHead(c);
         char buf[65536];
         // Starts from the body bytes that came with the head and reads up to the announced 1000.
         // After that a silent server is judged by the 600 ms answer limit; the 300 ms stall limit
         // must not cut in first.
         while (got.size() < 1000) {
           ssize_t n = read(c, buf, sizeof buf);
           if (n <= 0) break;
           got.append(buf, static_cast<std::size_t>(n));
         }
         (void)SleepFor(life, 10s);
       },
       false, "no answer 600 ms after the whole body was sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer(c.peer);
    PatternSource src{c.upload ? std::int64_t{256} << 20 : 1000, 64 * 1024};
    HttpRequest req{.url = peer.Url()};
    // The last case also posts a body but has `upload` false, so it is recognised by the start of
    // its name. Renaming it would turn it into a GET.
    if (c.upload || std::string_view(c.what).starts_with("whole")) {
      req.method = "POST";
      req.body = src.Source();
      req.contentLength = src.actual;
    }
    const auto start = Clock::now();
    auto res = NewCurlHttpClient(quick)->Do(Context::Background(), req);
    ASSERT_FALSE(res);
    // The verb in the expected text follows from whether a body source was set: an empty one tests
    // as false and gives "Get".
    EXPECT_EQ(res.error().Text(), (req.body ? "Post \"" : "Get \"") + peer.Url() + "\": " + c.error);
    EXPECT_LT(Clock::now() - start, 5s);
  }

  // A listener whose queue is full drops new connections unanswered.
  ScriptedPeer full(nullptr, 0);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so connect returns at once even when the full queue leaves the attempt
    // unanswered. These sockets exist only to take up the queue.
    int q = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(full.port()));
    (void)connect(q, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    queued.push_back(q);
  }
  std::this_thread::sleep_for(50ms);
  const auto start = Clock::now();
  auto res = NewCurlHttpClient(quick)->Do(Context::Background(), {.url = full.Url()});
  // Closed before the ASSERT, which would return from the test and leave them open.
  for (int q : queued) close(q);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "Get \"" + full.Url() + "\": could not connect within 300 ms");
  EXPECT_LT(Clock::now() - start, 5s);
}

// ...while what moves slowly, however slowly, goes on: an answer that
// trickles, an upload the service takes in small bites, a body source that
// waits on the page, and a service that works on the body before answering.
TEST(HttpClient, RequestsThatMoveSlowlyGoOn) {
  // The stall limit stays well above the peer's 100 ms steps so that a
  // loaded machine's scheduling gaps are not read as a stall; each pause
  // below is longer than the limit.
  const HttpClientOptions quick{.connectLimit = 1s, .stallLimit = 1s, .answerLimit = 8s};
  {
    SCOPED_TRACE("answer trickles");
    ScriptedPeer peer([](int c, const ContextPtr& life) {
      ScriptedPeer::ReadHead(c);
      ScriptedPeer::Send(c, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n");
      for (char ch : std::string("slow answer!")) {
        if (SleepFor(life, 100ms)) ScriptedPeer::Send(c, std::string(1, ch));
      }
    });
    auto res = NewCurlHttpClient(quick)->Do(Context::Background(), {.url = peer.Url()});
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->body, "slow answer!");
  }
  {
    SCOPED_TRACE("upload taken in small bites, then a late answer");
    const std::int64_t size = 16 << 20;
    ScriptedPeer peer([size](int c, const ContextPtr& life) {
      std::int64_t got = static_cast<std::int64_t>(ScriptedPeer::ReadHead(c).size());
      std::vector<char> buf(256 * 1024);
      while (got < size && SleepFor(life, 20ms)) {
        ssize_t n = read(c, buf.data(), buf.size());
        if (n <= 0) return;
        got += n;
      }
      // The service works on the whole body for longer than the stall
      // limit before it answers.
      if (SleepFor(life, 2500ms))
        ScriptedPeer::Send(c, "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok");
    });
    PatternSource src{size, 64 * 1024};
    auto res = NewCurlHttpClient(quick)->Do(
        Context::Background(),
        {.method = "POST", .url = peer.Url(), .body = src.Source(), .contentLength = size});
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, 201);
  }
  {
    SCOPED_TRACE("the body source waits on the page");
    UploadSeen seen;
    LoopbackServer srv;
    ServeUpload(srv, seen);
    srv.Start();
    PatternSource src{200000, 1000};
    BodySource inner = src.Source();
    int calls = 0;
    BodySource pausing = [&](std::span<char> buf) -> Result<std::size_t> {
      if (++calls == 3) std::this_thread::sleep_for(2500ms);
      return inner(buf);
    };
    auto res = NewCurlHttpClient(quick)->Do(
        Context::Background(),
        {.method = "POST", .url = srv.Url("/upload"), .body = pausing, .contentLength = 200000});
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->status, 201);
    std::lock_guard lk(seen.mu);
    EXPECT_TRUE(seen.pattern_ok);
  }
}

// A peer that sends a byte now and then never trips the stall limit: only
// an overall limit ends it. A request's own limit ends that request alone,
// in place of the client's; a streamed upload after it on the same client
// keeps only its stall limit.
TEST(HttpClient, AnOverallLimitEndsAnAnswerThatTricklesPastTheStallLimit) {
  // Bytes 100 ms apart against a stall limit of 1 s; the whole answer takes
  // 3 s, far beyond the short overall limits.
  const std::string trickled(30, '.');
  auto trickle = [&trickled](std::int64_t body) {
    return [&trickled, body](int c, const ContextPtr& life) {
      auto got = static_cast<std::int64_t>(ScriptedPeer::ReadHead(c).size());
      char buf[4096];
      while (got < body) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) return;
        got += n;
      }
      ScriptedPeer::Send(
          c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(trickled.size()) + "\r\n\r\n");
      for (char ch : trickled)
        if (SleepFor(life, 100ms)) ScriptedPeer::Send(c, std::string(1, ch));
    };
  };
  struct Case {
    const char* what;
    std::optional<Clock::duration> clientLimit;
    std::optional<Clock::duration> queryLimit;
    std::string queryError;  // empty: the whole answer arrives
  };
  const std::vector<Case> cases = {
      {"a limit of the query's own", std::nullopt, 700ms, "client timeout of 700 ms exceeded"},
      {"a shorter limit than the client's", 20s, 500ms, "client timeout of 500 ms exceeded"},
      {"a longer limit than the client's", 700ms, 20s, ""},
      {"the client's limit", 700ms, std::nullopt, "client timeout of 700 ms exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto client = NewCurlHttpClient(
        {.connectLimit = 1s, .stallLimit = 1s, .answerLimit = 8s, .timeout = c.clientLimit});
    {
      ScriptedPeer peer(trickle(0));
      auto res = client->Do(Context::Background(), {.url = peer.Url(), .timeout = c.queryLimit});
      if (c.queryError.empty()) {
        ASSERT_TRUE(res) << res.error().Text();
        EXPECT_EQ(res->body, trickled);
      } else {
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().Text(), "Get \"" + peer.Url() + "\": " + c.queryError);
        EXPECT_FALSE(res.error().IsContextEnd());
      }
    }
    if (c.clientLimit) continue;  // the client's own limit would end the upload too
    PatternSource src{100000};
    ScriptedPeer peer(trickle(src.actual));
    auto res = client->Do(
        Context::Background(),
        {.method = "POST", .url = peer.Url(), .body = src.Source(), .contentLength = src.actual});
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(res->body, trickled);
  }
}

// Keep-alive probes run on every connection, so that a peer that vanished
// while the service works on an upload is noticed: the connection's timer,
// as the kernel shows it, is the keep-alive one, 30 s out.
// Sets an environment variable for the life of the object (none: unset),
// then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HttpClient, AStarInNoProxyMeansNoProxyForAnyHost) {
  std::atomic<int> forwarded{0};
  LoopbackServer proxy;
  proxy.server().set_pre_routing_handler([&forwarded](const httplib::Request&, httplib::Response& res) {
    ++forwarded;
    res.status = 502;
    res.set_content("through the proxy", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.Start();
  LoopbackServer target;
  target.server().Get("/where", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  target.Start();
  // 127.0.0.1 under a name that the client's own loopback exceptions do not
  // cover, so that only the user's no_proxy decides.
  const std::string url = "http://[::ffff:127.0.0.1]:" + std::to_string(target.port()) + "/where";
  ScopedEnv httpProxy("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str());

  struct Case {
    const char* variable;
    const char* value;
    bool proxied;
  };
  const Case cases[] = {
      {"no_proxy", "*", false},
      {"no_proxy", " * ", false},
      {"no_proxy", "example.org, *", false},
      {"no_proxy", "*,example.org", false},
      {"NO_PROXY", "example.org,\t*\t", false},
      // The proxy is really in the way for any other list.
      {"no_proxy", "example.org", true},
      {"no_proxy", "example.org,*x", true},
  };
  auto client = NewCurlHttpClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    ScopedEnv lower("no_proxy", nullptr);
    ScopedEnv upper("NO_PROXY", nullptr);
    ScopedEnv list(c.variable, c.value);
    const int before = forwarded.load();
    auto res = client->Do(Context::Background(), {.url = url});
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(forwarded.load() - before, c.proxied ? 1 : 0);
    EXPECT_EQ(res->body, c.proxied ? "through the proxy" : "direct");
  }
}

TEST(HttpClient, ConnectionsUseTcpKeepAlive) {
  LoopbackServer srv;
  srv.server().Get("/timer", [&srv](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(300ms);  // the client's side is idle now
    // The client's end of this very connection: an earlier connection of
    // another test that used the same client port may still be listed, in
    // TIME_WAIT.
    char client[32], server[32];
    std::snprintf(client, sizeof client, "0100007F:%04X", req.remote_port);
    std::snprintf(server, sizeof server, "0100007F:%04X", srv.port());
    std::ifstream tcp("/proc/self/net/tcp");
    std::string line;
    while (std::getline(tcp, line)) {
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer;
      fields >> sl >> local >> remote >> state >> queues >> timer;
      const bool established = state == "01";
      if (local == client && remote == server && established) res.set_content(timer, "text/plain");
    }
  });
  srv.Start();
  auto res = NewCurlHttpClient()->Do(Context::Background(), {.url = srv.Url("/timer")});
  ASSERT_TRUE(res) << res.error().Text();
  // "02:<when>": the keep-alive timer, due in clock ticks of 1/100 s.
  ASSERT_EQ(res->body.substr(0, 3), "02:") << res->body;
  const long when = std::stol(res->body.substr(3), nullptr, 16);
  EXPECT_GT(when, 2500);
  EXPECT_LE(when, 3000);
}

// An answer collected in memory has a bound; one streamed to a sink has
// none.
TEST(HttpClient, AnswersHeldInMemoryAreBounded) {
  const std::string big(5 << 20, 'b');
  LoopbackServer srv;
  srv.server().Get(R"(/size/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(big.substr(0, std::stoul(req.matches[1])), "application/octet-stream");
  });
  srv.Start();
  auto bounded = NewCurlHttpClient();
  auto small = NewCurlHttpClient({.maxBodyBytes = 1000});
  struct Case {
    std::shared_ptr<HttpClient> client;
    std::size_t size;
    std::string error;
  };
  for (const auto& c :
       {Case{small, 1000, ""}, Case{small, 1001, "answer body is larger than 1000 bytes"},
        Case{bounded, 4 << 20, ""}, Case{bounded, 5 << 20, "answer body is larger than 4 MiB"}}) {
    SCOPED_TRACE(c.size);
    const std::string url = srv.Url("/size/" + std::to_string(c.size));
    auto res = c.client->Do(Context::Background(), {.url = url});
    if (c.error.empty()) {
      ASSERT_TRUE(res) << res.error().Text();
      EXPECT_EQ(res->body.size(), c.size);
    } else {
      ASSERT_FALSE(res);
      EXPECT_EQ(res.error().Text(), "Get \"" + url + "\": " + c.error);
    }
  }
  std::size_t streamed = 0;
  HttpRequest req{.url = srv.Url("/size/" + std::to_string(5 << 20))};
  req.responseSink = [&](std::string_view bytes) -> Status {
    streamed += bytes.size();
    return Ok();
  };
  auto res = small->Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(streamed, std::size_t{5} << 20);
}

}  // namespace
}  // namespace ormelvik
