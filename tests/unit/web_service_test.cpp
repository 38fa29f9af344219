// test-sanitize: thread
// test-lock: port25535
#include "service/web_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "controller/web_controller.hpp"
#include "support/leak_checks.hpp"

namespace ormelvik::service {
namespace {

using namespace std::chrono_literals;
using ormelvik::testing::PortRefuses;
using ormelvik::testing::ThreadCount;
using ormelvik::testing::WaitForThreadCount;

constexpr int kPort = WebService::kPort;

bool WaitUntilListening(std::chrono::milliseconds timeout = 5s) {
  return ormelvik::testing::WaitForPortToAccept(kPort, timeout);
}

bool WaitUntilRefusing(std::chrono::milliseconds timeout) {
  return ormelvik::testing::WaitForPortToRefuse(kPort, timeout);
}

class WebServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ormelvik::testing::WaitForPortToRefuse(kPort)) << "port 25535 is held by another program";
    baseline_ = ThreadCount();
    logger_ = std::make_shared<LoggerService>(5, nullptr);
  }
  void TearDown() override {
    if (!logger_) return;  // the case never started
    EXPECT_TRUE(PortRefuses(kPort)) << "a server instance still listens";
    EXPECT_TRUE(WaitForThreadCount(baseline_)) << "threads left: " << ThreadCount() - baseline_;
  }

  int baseline_ = 0;
  std::shared_ptr<LoggerService> logger_;
};

TEST_F(WebServiceTest, RoutesCallbackExactlyAndServesTheResultPages) {
  ::testing::internal::CaptureStdout();
  {
    WebService web(logger_);
    web.HandleFunc("/callback", [](const WebRequest& req, WebResponse& res) {
      res.status = 303;
      res.headers = {{"Location", "/seen?code=" + req.Query("code") + "&state=" + req.Query("state")}};
    });
    auto pages = controller::NewWebController(web, assets::ResultPageAssets());

    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    web.Start(ctx);
    ASSERT_TRUE(WaitUntilListening());

    struct Case {
      std::string path;
      int status;
      std::string contentType;
      std::string needle;  // in the body, or in "Location" for a redirect
    };
    const std::vector<Case> cases = {
        {"/callback?code=c%2B1&state=a%3D%2B%2F", 303, "", "/seen?code=c+1&state=a=+/"},
        {"/callback?state=s", 303, "", "/seen?code=&state=s"},
        {"/callback/more", 404, "text/plain; charset=utf-8", "404 page not found"},
        {"/success.html", 200, "text/html; charset=utf-8", "Vous êtes connecté à ormel.vik !"},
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
      if (c.status == 303) {
        EXPECT_EQ(res->get_header_value("Location"), c.needle);
        EXPECT_EQ(res->body, "");
      } else {
        EXPECT_EQ(res->get_header_value("Content-Type"), c.contentType);
        EXPECT_NE(res->body.find(c.needle), std::string::npos);
      }
    }
    // Any method reaches the callback route.
    auto posted = cli.Post("/callback?code=p&state=q", "", "text/plain");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 303);

    web.Stop(Context::Background(), 0);
    EXPECT_TRUE(WaitUntilRefusing(2s));
    cancel();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "server closed\n");
}

TEST_F(WebServiceTest, TheLogoIsTwiceItsSvgSize) {
  auto png = FindEmbedded(assets::ResultPageAssets(), "img/logo2x.png");
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 24u);
  auto be32 = [&](std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>((*png)[i])); };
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
    web.Start(ctx);
    ASSERT_TRUE(WaitUntilListening());
    const auto stopped = std::chrono::steady_clock::now();
    web.Stop(Context::Background(), 800);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(PortRefuses(kPort)) << "closed before its delay";
    EXPECT_TRUE(WaitUntilRefusing(3s));
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, 800ms);
    cancel();
    EXPECT_TRUE(WaitForThreadCount(baseline_));
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "server closed\n");
}

TEST_F(WebServiceTest, DelayedStopActsOnTheInstanceCurrentWhenCalled) {
  WebService web(logger_);
  auto [first, endFirst] = Context::WithCancel(Context::Background());
  web.Start(first);
  ASSERT_TRUE(WaitUntilListening());
  web.Stop(Context::Background(), 400);
  endFirst();

  // A new sign-in right away: its instance takes the port over once the
  // first one has closed, and the first one's stop leaves it alone.
  auto [second, endSecond] = Context::WithCancel(Context::Background());
  auto errors = web.Start(second);
  std::this_thread::sleep_for(1200ms);
  EXPECT_FALSE(PortRefuses(kPort)) << "the second instance was stopped by the first one's stop";
  auto [probe, endProbe] = Context::WithTimeout(Context::Background(), 50ms);
  EXPECT_FALSE(errors->Receive(probe)) << "the second instance failed to listen";
  endProbe();

  web.Stop(Context::Background(), 0);
  EXPECT_TRUE(WaitUntilRefusing(2s));
  endSecond();
}

TEST_F(WebServiceTest, PortTakenReachesTheErrorQueueAndStandardOutput) {
  int holder = ormelvik::testing::HoldPort(kPort);
  ASSERT_GE(holder, 0);

  ::testing::internal::CaptureStdout();
  {
    WebService web(logger_);
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 10s);
    auto errors = web.Start(ctx);
    auto err = errors->Receive(ctx);
    ASSERT_TRUE(err) << "no error arrived";
    EXPECT_EQ(err->Text(), "listen tcp 127.0.0.1:25535: bind: address already in use");
    cancel();
  }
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
    web.Start(ctx);
    std::this_thread::sleep_for(200ms);
    cancel();  // the serving task stops waiting to hand its error over
    EXPECT_TRUE(WaitForThreadCount(baseline_));
  }
  (void)::testing::internal::GetCapturedStdout();
  ::close(holder);
}

TEST_F(WebServiceTest, DestroyingTheServiceCutsAStopDelayShort) {
  ::testing::internal::CaptureStdout();
  const auto begin = std::chrono::steady_clock::now();
  {
    WebService web(logger_);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    web.Start(ctx);
    ASSERT_TRUE(WaitUntilListening());
    web.Stop(Context::Background(), 60000);
    cancel();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s) << "the destructor slept through the delay";
  EXPECT_TRUE(PortRefuses(kPort));
  (void)::testing::internal::GetCapturedStdout();
}

TEST_F(WebServiceTest, RequestsSeeTheContextOfTheSignIn) {
  WebService web(logger_);
  web.HandleFunc("/wait", [](const WebRequest& req, WebResponse& res) {
    bool ended = req.ctx->WaitFor(30s);
    res.body = ended ? "ended" : "still running";
    res.contentType = "text/plain";
  });
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ::testing::internal::CaptureStdout();
  web.Start(ctx);
  ASSERT_TRUE(WaitUntilListening());
  std::thread signInEnds([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  httplib::Client cli("127.0.0.1", kPort);
  auto res = cli.Get("/wait");
  signInEnds.join();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "ended");
  web.Stop(Context::Background(), 0);
  EXPECT_TRUE(WaitUntilRefusing(2s));
  (void)::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace ormelvik::service
