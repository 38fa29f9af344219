// The curl client against real HTTP servers on 127.0.0.1.
// test-sanitize: thread
#include "platform/http_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/byte_pipe.hpp"
#include "support/loopback_server.hpp"

// Requests below name only the fields they use.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ormelvik {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;

char PatternByte(std::int64_t i) { return static_cast<char>((i * 31 + 7) % 251); }

// A body source of `actual` pattern bytes, handed out at most `step` at a
// time; counts what was taken.
struct PatternSource {
  std::int64_t actual;
  std::size_t step = 1000;
  std::shared_ptr<std::atomic<std::int64_t>> taken = std::make_shared<std::atomic<std::int64_t>>(0);

  BodySource Source() const {
    return [actual = actual, step = step, taken = taken](std::span<char> buf) -> Result<std::size_t> {
      std::int64_t at = taken->load();
      std::size_t n = std::min<std::int64_t>({static_cast<std::int64_t>(buf.size()),
                                              static_cast<std::int64_t>(step), actual - at});
      for (std::size_t i = 0; i < n; ++i) buf[i] = PatternByte(at + static_cast<std::int64_t>(i));
      *taken += static_cast<std::int64_t>(n);
      return n;
    };
  }
};

// What an upload handler saw: headers and whether the bytes were the pattern.
struct UploadSeen {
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

void ServeUpload(LoopbackServer& srv, UploadSeen& seen) {
  srv.server().Post("/upload", [&seen](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read) {
    std::int64_t received = 0;
    bool ok = true;
    bool whole = read([&](const char* data, size_t len) {
      for (size_t i = 0; i < len; ++i)
        if (data[i] != PatternByte(received + static_cast<std::int64_t>(i))) ok = false;
      received += static_cast<std::int64_t>(len);
      return true;
    });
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
  for (std::int64_t size : {std::int64_t{0}, std::int64_t{1}, std::int64_t{65537},
                            std::int64_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(size);
    PatternSource src{size};
    HttpRequest req{.method = "POST", .url = srv.Url("/upload"),
                    .headers = {{"Content-Type", "application/octet-stream"}},
                    .body = src.Source(), .contentLength = size};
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
                        {.method = "PUT", .url = srv.Url("/echo"),
                         .bodyText = std::string("a=1&b=2")});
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
    auto res = client->Do(Context::Background(), {.method = "POST", .url = srv.Url("/upload"),
                                                  .body = src.Source(),
                                                  .contentLength = c.announced});
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().Text().find("Post \"" + srv.Url("/upload") + "\": "), std::string::npos)
        << res.error().Text();
    EXPECT_NE(res.error().Text().find(c.error_part), std::string::npos) << res.error().Text();
    EXPECT_FALSE(res.error().IsContextEnd());
  }
  // A broken request reaches the handler (if at all) when its connection
  // closes, before Do returns; a later request on a fresh connection is
  // served after that. Only that later one may be complete.
  auto after = client->Do(Context::Background(), {.method = "POST", .url = srv.Url("/upload"),
                                                  .bodyText = std::string()});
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
    if (++calls > 3) return Fail(Error::Migrated("https://elsewhere.test"));
    std::memset(buf.data(), 'x', std::min<std::size_t>(buf.size(), 100));
    return std::min<std::size_t>(buf.size(), 100);
  };
  auto res = NewCurlHttpClient()->Do(
      Context::Background(),
      {.method = "POST", .url = srv.Url("/upload"), .body = failing, .contentLength = 5000});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "Post \"" + srv.Url("/upload") + "\": Migrated");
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
    auto res = NewCurlHttpClient()->Do(ctx, {.method = "POST", .url = srv.Url("/upload"),
                                             .body = source,
                                             .contentLength = 10 * 1024 * 1024});
    auto took = Clock::now() - start;
    canceller.join();
    feeder.join();

    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().IsContextEnd()) << res.error().Text();
    EXPECT_EQ(res.error().IsDeadlineExceeded(), deadline);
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
  srv.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++started;
    (void)SleepFor(srv.Lifetime(), 60s);
    res.set_content("late", "text/plain");
  });
  srv.Start();
  auto client = NewCurlHttpClient(std::chrono::seconds(60));

  struct Case {
    const char* name;
    bool deadline;
    bool cancelled_before;
  };
  for (const Case& c : {Case{"cancel", false, false}, Case{"deadline", true, false},
                        Case{"already cancelled", false, true}}) {
    SCOPED_TRACE(c.name);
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
  srv.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/loop", 307);
  });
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
    EXPECT_EQ(res->body, "");
    EXPECT_TRUE(got == (std::string_view(path) == "/big" ? big : "arrived"));
    if (std::string_view(path) == "/big") {
      EXPECT_GT(pieces, 1);
    }
  }

  int pieces = 0;
  HttpRequest refusing{.url = srv.Url("/big")};
  refusing.responseSink = [&](std::string_view) -> Status {
    if (++pieces == 2) return Fail("disk full");
    return Ok();
  };
  auto res = client->Do(Context::Background(), refusing);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Text(), "Get \"" + srv.Url("/big") + "\": disk full");
  EXPECT_EQ(pieces, 2);
}

// The service may answer (413) and close before it has read the body. The
// request must end with that answer or a transport error, and stop sending.
TEST(HttpClient, EarlyAnswerBeforeTheBodyEndsEndsTheRequest) {
  LoopbackServer srv;
  srv.server().Post("/small", [](const httplib::Request&, httplib::Response& res,
                                 const httplib::ContentReader&) {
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
  if (res) {  // NOLINT
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(res->body, "too large");
  } else {
    EXPECT_NE(res.error().Text().find("Post \"" + srv.Url("/small") + "\": "), std::string::npos);
    EXPECT_FALSE(res.error().IsContextEnd());
  }
  EXPECT_LT(src.taken->load(), size);
}

// Answers one request with `answer` as soon as its headers are in, then
// keeps reading (and dropping) what the client still sends until it stops:
// the way common servers refuse an upload without resetting the connection.
class EarlyAnsweringServer {
 public:
  explicit EarlyAnsweringServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EarlyAnsweringServer() {
    shutdown(fd_, SHUT_RDWR);  // wakes a pending accept
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

 private:
  void Serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    timeval tv{.tv_sec = 10, .tv_usec = 0};  // never wait for good
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string in;
    char buf[65536];
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
    }
    (void)!write(c, answer_.data(), answer_.size());
    while (read(c, buf, sizeof buf) > 0) {
    }
    close(c);
  }

  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClient, EarlyAnswerFromAServerThatDrainsTheBodyIsReturned) {
  const std::string json = R"({"status":413,"class":"PayloadTooLarge","detail":"quota"})";
  EarlyAnsweringServer srv("HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(json.size()) +
                           "\r\nConnection: close\r\n\r\n" + json);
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
  auto refused = NewCurlHttpClient()->Do(Context::Background(),
                                         {.method = "POST", .url = refused_url,
                                          .bodyText = std::string("{}")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "Post \"" + refused_url + "\": connection refused");

  auto start = Clock::now();
  auto timed_out = NewCurlHttpClient(250ms)->Do(Context::Background(), {.url = srv.Url("/slow")});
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

}  // namespace
}  // namespace ormelvik
