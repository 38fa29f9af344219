// test-sanitize: thread
// test-lock: port25535
#include "service/signin/web_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "controller/signin/web_controller.hpp"
#include "support/leak_checks.hpp"
#include "support/raw_connection.hpp"

namespace ormelvik::service {
namespace {

using namespace std::chrono_literals;
using ormelvik::testing::PortRefuses;
using ormelvik::testing::RawConnection;
using ormelvik::testing::StatusOf;
using ormelvik::testing::ThreadCount;
using ormelvik::testing::WaitForThreadCount;

// Runs a real WebService on its one fixed loopback port and checks routing, refused methods and
// sizes, read limits, stops and thread cleanup. In the usual path a case adds routes, calls Start
// with a cancellable context, waits until the port accepts, sends requests through httplib or a
// raw socket, then passes the instance that Start returned to Stop and cancels the context. The
// fixture requires a refusing port before each case, and a refusing port and the earlier thread
// count after it. Since the cases share the port, they cannot run side by side.
constexpr int kPort = WebService::kPort;

bool WaitUntilListening(std::chrono::milliseconds timeout = 5s) {
  return ormelvik::testing::WaitForPortToAccept(kPort, timeout);
}

// There is no default timeout, so each caller states how soon the port must be given up: 2 s after
// an immediate stop, 3 s after one delayed by 800 ms.
bool WaitUntilRefusing(std::chrono::milliseconds timeout) {
  return ormelvik::testing::WaitForPortToRefuse(kPort, timeout);
}

// A "/callback" route that counts its calls and sends the browser on.
void CountCallbacks(WebService& web, std::atomic<int>& calls) {
  // The handler keeps a reference to the counter, so the counter must stay alive as long as
  // requests can arrive. It is atomic because the handler runs on a server thread while the test
  // reads it.
  web.HandleFunc("/callback", [&calls](const WebRequest&, WebResponse& res) {
    ++calls;
    res.status = 303;
    res.headers = {{"Location", "/success.html"}};
  });
}

class WebServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here skips the test body and leaves logger_ null, which is how TearDown
    // knows there is nothing to check.
    ASSERT_TRUE(ormelvik::testing::WaitForPortToRefuse(kPort)) << "port 25535 is held by another program";
    // Counted before the case creates its service, so a higher count in TearDown means that the
    // case left threads behind.
    baseline_ = ThreadCount();
    logger_ = std::make_shared<LoggerService>(5, nullptr);
  }
  void TearDown() override {
    if (!logger_) return;  // the case never started
    // The locals of the test body are already destroyed here, so a service that ends only through
    // its destructor passes as well.
    EXPECT_TRUE(PortRefuses(kPort)) << "a server instance still listens";
    EXPECT_TRUE(WaitForThreadCount(baseline_)) << "threads left: " << ThreadCount() - baseline_;
  }

  int baseline_ = 0;
  std::shared_ptr<LoggerService> logger_;
};

TEST_F(WebServiceTest, RoutesCallbackExactlyAndServesTheResultPages) {
  ::testing::internal::CaptureStdout();
  {
    // The inner scope destroys the service before the captured output is read, so nothing it
    // prints on its way out is missed.
    WebService web(logger_);
    web.HandleFunc("/callback", [](const WebRequest& req, WebResponse& res) {
      res.status = 303;
      res.headers = {{"Location", "/seen?code=" + req.Query("code") + "&state=" + req.Query("state")}};
    });
    auto pages = controller::NewWebController(web, assets::ResultPageAssets());

    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto started = web.Start(ctx);
    // Start returns before the port is bound, so a request sent without this wait could be
    // refused.
    ASSERT_TRUE(WaitUntilListening());

    struct Case {
      std::string path;
      int status;
      std::string contentType;
      // The font needles are built with an explicit length of 4 because they begin with a zero
      // byte. Without the length the string would be empty, and an empty needle is found in any
      // body.
      std::string needle;  // in the body, or in "Location" for a redirect
    };
    // The first rows pin the decoding: "c%2B1" must arrive as "c+1" and "a%3D%2B%2F" as "a=+/",
    // while a parameter that is absent reads as an empty string. "/callback/more" shows that a
    // route matches the whole path and not a prefix, and "/css/" that a folder gives no listing.
    const std::vector<Case> cases = {
        {"/callback?code=c%2B1&state=a%3D%2B%2F", 303, "", "/seen?code=c+1&state=a=+/"},
        {"/callback?state=s", 303, "", "/seen?code=&state=s"},
        // A service that leaves "=" unescaped: the values keep it.
        {"/callback?code=a=b&state=QUJD=", 303, "", "/seen?code=a=b&state=QUJD="},
        {"/callback/more", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"/success.html", 200, "text/html; charset=utf-8", "Vous êtes connecté à ormel.vik\u202f!"},
        {"/success.html", 200, "text/html; charset=utf-8", "Cette fenêtre se fermera dans"},
        {"/error.html", 200, "text/html; charset=utf-8", "Une erreur est survenue"},
        {"/css/main.css", 200, "text/css; charset=utf-8", "font-family: \"Montserrat\""},
        {"/fonts/MontserratRegular.ttf", 200, "font/ttf", std::string("\x00\x01\x00\x00", 4)},
        {"/fonts/MontserratThinBold.ttf", 200, "font/ttf", std::string("\x00\x01\x00\x00", 4)},
        {"/fonts/MontserratBold.ttf", 200, "font/ttf", std::string("\x00\x01\x00\x00", 4)},
        {"/fonts/MontserratThinRegular.ttf", 200, "font/ttf", std::string("\x00\x01\x00\x00", 4)},
        {"/img/full-color.svg", 200, "image/svg+xml", "#00a069"},
        {"/img/logo2x.png", 200, "image/png", "\x89PNG"},
        {"/", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"/css/", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"/nothing.html", 404, "text/plain; charset=utf-8", "404 page not found"},
    };
    httplib::Client cli("127.0.0.1", kPort);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      auto res = cli.Get(c.path);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      // The client does not follow redirects by default, so the 303 itself is seen here. Its
      // content type is not compared.
      if (c.status == 303) {
        EXPECT_EQ(res->get_header_value("Location"), c.needle);
        EXPECT_EQ(res->body, "");
      } else {
        EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType);
        EXPECT_NE(res->body.find(c.needle), std::string::npos);
      }
    }
    // Stop comes before cancel, so a port that closes within the 2 s was closed by the stop and
    // not by the end of the context.
    web.Stop(started.instance, Context::Background(), 0);
    EXPECT_TRUE(WaitUntilRefusing(2s));
    cancel();
  }
  // The comparison is exact: a second closing line or any other output fails the case.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "server closed\n");
}

// The browser only ever GETs: every other method is refused before a byte
// of its body is read, and never reaches a route.
TEST_F(WebServiceTest, OnlyGetReachesTheRoutes) {
  std::atomic<int> calls = 0;
  {
    WebService web(logger_);
    CountCallbacks(web, calls);
    auto pages = controller::NewWebController(web, assets::ResultPageAssets());
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto started = web.Start(ctx);
    ASSERT_TRUE(WaitUntilListening());

    httplib::Client cli("127.0.0.1", kPort);
    // One path has a handler and the other is an embedded page, so the refusal is checked for both
    // kinds of route.
    for (const std::string path : {"/callback?code=c&state=s", "/success.html"}) {
      SCOPED_TRACE(path);
      std::vector<std::pair<std::string, httplib::Result>> answers;
      answers.emplace_back("POST", cli.Post(path, "code=c", "application/x-www-form-urlencoded"));
      answers.emplace_back("PUT", cli.Put(path, "x", "text/plain"));
      answers.emplace_back("PATCH", cli.Patch(path, "x", "text/plain"));
      answers.emplace_back("DELETE", cli.Delete(path));
      answers.emplace_back("OPTIONS", cli.Options(path));
      answers.emplace_back("HEAD", cli.Head(path));
      for (auto& [method, res] : answers) {
        ASSERT_TRUE(res) << method;
        EXPECT_EQ(res->status, 405) << method;
        EXPECT_EQ(res->get_header_value("Allow"), "GET") << method;
      }
    }
    // Zero alone could also mean that the route was never wired up. The GET that follows must
    // raise the count to 1, which shows that the counter works.
    EXPECT_EQ(calls.load(), 0);
    auto got = cli.Get("/callback?code=c&state=s");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 303);
    EXPECT_EQ(calls.load(), 1);

    web.Stop(started.instance, Context::Background(), 0);
    EXPECT_TRUE(WaitUntilRefusing(2s));
    cancel();
  }
}

// A body of any announced size is refused at once, unread (it once went
// into memory whole: 400 MB took the process from 16 to 528 MiB), and
// request heads past their limits are refused and their connection closed.
TEST_F(WebServiceTest, OversizedRequestsAreRefusedWithoutBeingRead) {
  std::atomic<int> calls = 0;
  {
    WebService web(logger_);
    CountCallbacks(web, calls);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto started = web.Start(ctx);
    ASSERT_TRUE(WaitUntilListening());

    {
      SCOPED_TRACE("400 MB body");
      const std::int64_t announced = 400'000'000;
      RawConnection c(kPort);
      ASSERT_TRUE(c.Connected());
      ASSERT_TRUE(
          c.Send("POST /callback?code=c&state=s HTTP/1.1\r\nHost: 127.0.0.1:25535\r\n"
                 "Content-Type: application/octet-stream\r\nContent-Length: " +
                 std::to_string(announced) + "\r\n\r\n" + std::string(1 << 20, 'x')));
      // The answer comes while the body is still being sent...
      const std::string answer = c.ReadUntilClosed(5s);
      EXPECT_EQ(StatusOf(answer), 405) << answer.substr(0, 200);
      // ...and the rest of the body finds the connection closed.
      std::int64_t sent = 1 << 20;
      const std::string chunk(1 << 20, 'x');
      while (sent < announced && c.Send(chunk, 2s)) sent += static_cast<std::int64_t>(chunk.size());
      EXPECT_LT(sent, std::int64_t{64} << 20);
    }

    struct Case {
      std::string what, head;
      int status;
    };
    const std::vector<Case> cases = {
        {"request line of 20 KiB",
         "GET /callback?code=" + std::string(20 * 1024, 'a') + "&state=s HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"one header of 20 KiB",
         "GET /callback?code=c&state=s HTTP/1.1\r\nX-Big: " + std::string(20 * 1024, 'b') + "\r\n\r\n",
         431},
        {"headers without end",
         [] {
           std::string h = "GET /callback?code=c&state=s HTTP/1.1\r\n";
           for (int i = 0; i < 400; ++i)
             h += "X-H" + std::to_string(i) + ": " + std::string(90, 'h') + "\r\n";
           return h + "\r\n";
         }(),
         431},
    };
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      RawConnection c(kPort);
      ASSERT_TRUE(c.Connected());
      (void)c.Send(k.head);
      const std::string answer = c.ReadUntilClosed(5s);
      EXPECT_EQ(StatusOf(answer), k.status) << answer.substr(0, 200);
    }
    EXPECT_EQ(calls.load(), 0);

    web.Stop(started.instance, Context::Background(), 0);
    EXPECT_TRUE(WaitUntilRefusing(2s));
    cancel();
  }
}

// A client that trickles its request holds the server for the read limit
// at most (short here, 5 s for real); others are served meanwhile.
TEST_F(WebServiceTest, AClientThatTricklesIsCutOffAtTheReadLimit) {
  {
    // Only the read limit is shortened; the other limits keep their defaults.
    WebService web(logger_, BoundedHttpServer::Limits{.readLimit = 500ms});
    std::atomic<int> calls = 0;
    CountCallbacks(web, calls);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto started = web.Start(ctx);
    ASSERT_TRUE(WaitUntilListening());

    const auto start = std::chrono::steady_clock::now();
    RawConnection slow(kPort);
    ASSERT_TRUE(slow.Send("GET /callback?code=c&state="));
    std::string answer;
    // Each pass sends one byte and then listens for 100 ms, so the connection is never idle for
    // long. A timeout that restarted with each byte would not fire; only a limit on the whole
    // request ends this, after about five passes. The 10 s bound ends the loop if no answer ever
    // comes.
    for (int i = 0; answer.empty() && std::chrono::steady_clock::now() - start < 10s; ++i) {
      (void)slow.Send("s", 1s);
      answer = slow.ReadUntilClosed(100ms);
      // By the second pass the slow request is open and incomplete, so this answer shows that it
      // does not block other clients.
      if (i == 1) {
        httplib::Client other("127.0.0.1", kPort);
        auto res = other.Get("/callback?code=c&state=s");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 303);
      }
    }
    EXPECT_EQ(StatusOf(answer), 408) << answer;
    // Leaves ample room above the 500 ms limit but stays under the usual 5 s, so the case also
    // fails if the shortened limit is not applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(calls.load(), 1) << "only the other client's request may reach the route";

    web.Stop(started.instance, Context::Background(), 0);
    EXPECT_TRUE(WaitUntilRefusing(2s));
    cancel();
  }
}

TEST_F(WebServiceTest, TheLogoIsTwiceItsSvgSize) {
  auto png = FindEmbedded(assets::ResultPageAssets(), "img/logo2x.png");
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 24u);
  auto be32 = [&](std::size_t at) {
    auto b = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>((*png)[i]));
    };
    return b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
  };
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 600u);
  EXPECT_EQ(be32(20), 244u);
}

TEST_F(WebServiceTest, DelayedStopServesDuringTheDelayThenCloses) {
  ::testing::internal::CaptureStdout();
  {
    WebService web(logger_);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto started = web.Start(ctx);
    ASSERT_TRUE(WaitUntilListening());
    // Taken before Stop is called, so the time measured below cannot come out shorter than the
    // real delay.
    const auto stopped = std::chrono::steady_clock::now();
    web.Stop(started.instance, Context::Background(), 800);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(PortRefuses(kPort)) << "closed before its delay";
    EXPECT_TRUE(WaitUntilRefusing(3s));
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, 800ms);
    cancel();
    // Checked while the service still exists, so the threads of a stopped instance must end
    // without help from the destructor.
    EXPECT_TRUE(WaitForThreadCount(baseline_));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "server closed\n");
}

// A sign-in stops its own instance only, whenever its stop comes: one that
// was cancelled and ends after the next sign-in started leaves the next
// one's instance serving.
TEST_F(WebServiceTest, AStopActsOnItsOwnInstanceOnly) {
  WebService web(logger_);
  auto [first, endFirst] = Context::WithCancel(Context::Background());
  auto earlier = web.Start(first);
  ASSERT_TRUE(WaitUntilListening());

  auto [second, endSecond] = Context::WithCancel(Context::Background());
  auto later = web.Start(second);
  // Asks about the second instance by name. An accepting port would prove nothing here, since the
  // first instance may be the one that answers.
  ASSERT_TRUE(web.WaitUntilListening(later.instance, second, 10s));
  // The first sign-in is ended in both ways, by its stop and by its context, and neither may reach
  // the second instance.
  web.Stop(earlier.instance, Context::Background(), 0);
  endFirst();
  // Gives a misdirected stop time to take effect before the port is checked.
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(PortRefuses(kPort)) << "the second instance was stopped by the first one's stop";
  // Receive comes back empty when its context ends, so an empty result after 50 ms means that no
  // listen error was waiting.
  auto [probe, endProbe] = Context::WithTimeout(Context::Background(), 50ms);
  EXPECT_FALSE(later.errors->Receive(probe)) << "the second instance failed to listen";
  endProbe();

  web.Stop(later.instance, Context::Background(), 0);
  EXPECT_TRUE(WaitUntilRefusing(2s));
  endSecond();
}

// A stop is never lost, whichever stage of its start the instance is at
// when it comes: before the bind, between the bind and the accept loop, or
// while it serves. Each round ends with the port given up and every thread
// of the service ended.
TEST_F(WebServiceTest, AStopAtAnyStageOfTheStartIsNeverLost) {
  const struct {
    const char* name;
    std::function<void(WebService&, const WebService::Started&)> stop;
    bool stopped;  // else the service's end stops it
  } cases[] = {
      {"stop at once",
       [](WebService& web, const WebService::Started& s) {
         // Nothing waits between Start and this call, so the stop can arrive before the port is
         // bound.
         web.Stop(s.instance, Context::Background(), 0);
       },
       true},
      {"stop once listening",
       [](WebService& web, const WebService::Started& s) {
         auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
         (void)web.WaitUntilListening(s.instance, ctx, 10s);
         web.Stop(s.instance, Context::Background(), 0);
         cancel();
       },
       true},
      {"a newer start takes over, then stops",
       [](WebService& web, const WebService::Started&) {
         // The instance started first gets no stop of its own in this row. The thread count can
         // only return to the baseline if the newer Start retires it.
         auto [ctx, cancel] = Context::WithCancel(Context::Background());
         auto next = web.Start(ctx);
         web.Stop(next.instance, Context::Background(), 0);
         cancel();
       },
       true},
      {"the service goes", [](WebService&, const WebService::Started&) {}, false},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    // Which stage the stop meets depends on thread timing, so each case is repeated to cover
    // different interleavings.
    for (int round = 0; round < 15; ++round) {
      {
        WebService web(logger_);
        auto [ctx, cancel] = Context::WithCancel(Context::Background());
        auto started = web.Start(ctx);
        c.stop(web, started);
        // A lost stop leaves the serving task (and its pool) running.
        if (c.stopped) {
          // Checked before cancel and before the destructor, so only the stop, or the takeover by
          // a newer start, can have ended the threads.
          ASSERT_TRUE(WaitForThreadCount(baseline_)) << c.name << ", round " << round;
        }
        cancel();
      }
      ASSERT_TRUE(WaitForThreadCount(baseline_)) << c.name << ", round " << round;
      EXPECT_TRUE(PortRefuses(kPort)) << c.name << ", round " << round;
    }
  }
  (void)::testing::internal::GetCapturedStdout();
}

TEST_F(WebServiceTest, PortTakenReachesTheErrorQueueAndStandardOutput) {
  // The descriptor occupies the port until it is closed at the end, which has to happen before the
  // next case needs the port. A negative value means that the port could not be taken.
  int holder = ormelvik::testing::HoldPort(kPort);
  ASSERT_GE(holder, 0);

  ::testing::internal::CaptureStdout();
  {
    WebService web(logger_);
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
    auto errors = web.Start(ctx).errors;
    // Blocks until the listen error arrives or the 10 s context ends, so a lost error fails the
    // case instead of hanging it.
    auto err = errors->Receive(ctx);
    ASSERT_TRUE(err) << "no error arrived";
    EXPECT_EQ(err->Text(), "listen tcp 127.0.0.1:25535: bind: address already in use");
    cancel();
  }
  // The same error text is printed with a prefix, and no "server closed" line may follow for a
  // server that never listened.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "error listening for server: listen tcp 127.0.0.1:25535: bind: address already in use\n");
  ::close(holder);
}

TEST_F(WebServiceTest, AnErrorNobodyTakesIsDroppedWhenTheSignInEnds) {
  int holder = ormelvik::testing::HoldPort(kPort);
  ASSERT_GE(holder, 0);
  ::testing::internal::CaptureStdout();
  {
    WebService web(logger_);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    // The returned error queue is dropped on purpose, so nobody ever receives the listen error.
    web.Start(ctx);
    // Leaves time for the bind to fail and for the task to start waiting with its error.
    std::this_thread::sleep_for(200ms);
    cancel();  // the serving task stops waiting to hand its error over
    // The service is still alive here, so the cancel alone must have released the task.
    EXPECT_TRUE(WaitForThreadCount(baseline_));
  }
  (void)::testing::internal::GetCapturedStdout();
  ::close(holder);
}

TEST_F(WebServiceTest, DestroyingTheServiceCutsAStopDelayShort) {
  ::testing::internal::CaptureStdout();
  // The clock starts outside the scope, so the time spent in the destructor is included.
  const auto begin = std::chrono::steady_clock::now();
  {
    WebService web(logger_);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto started = web.Start(ctx);
    ASSERT_TRUE(WaitUntilListening());
    // The delay is 60 s and the limit below is 30 s, so the case passes only if the delay is cut
    // short. The stop runs under the background context, which cancel does not end.
    web.Stop(started.instance, Context::Background(), 60000);
    cancel();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s) << "the destructor slept through the delay";
  EXPECT_TRUE(PortRefuses(kPort));
  (void)::testing::internal::GetCapturedStdout();
}

TEST_F(WebServiceTest, RequestsSeeTheContextOfTheSignIn) {
  WebService web(logger_);
  // The handler holds its request open until the context ends. If requests carried some other
  // context, the wait would run out after 30 s and the body would be "still running".
  web.HandleFunc("/wait", [](const WebRequest& req, WebResponse& res) {
    bool ended = req.ctx->WaitFor(30s);
    res.body = ended ? "ended" : "still running";
    res.contentType = "text/plain";
  });
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ::testing::internal::CaptureStdout();
  auto started = web.Start(ctx);
  ASSERT_TRUE(WaitUntilListening());
  // The client call below blocks the test thread, so the cancel has to come from another one, 200
  // ms later while the request is being handled.
  std::thread signInEnds([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  httplib::Client cli("127.0.0.1", kPort);
  auto res = cli.Get("/wait");
  // Joined before the assertion, because an early return with a joinable thread would terminate
  // the program.
  signInEnds.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ended");
  web.Stop(started.instance, Context::Background(), 0);
  EXPECT_TRUE(WaitUntilRefusing(2s));
  (void)::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace ormelvik::service
