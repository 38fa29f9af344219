// test-sanitize: thread
// test-lock: port25535
// The browser sign-in end to end in one process: the local server, the
// OAuth2 service, a fake authorization service on another loopback port and
// a test browser that follows the redirects.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "controller/signin/oauth2_controller.hpp"
#include "controller/signin/web_controller.hpp"
#include "platform/http/url.hpp"
#include "service/signin/oauth2_service.hpp"
#include "support/fake_authorization_service.hpp"
#include "support/leak_checks.hpp"
#include "support/test_browser.hpp"

namespace ormelvik::service {
namespace {

using namespace std::chrono_literals;
using ormelvik::testing::FakeAuthorizationService;
using ormelvik::testing::PortRefuses;
using ormelvik::testing::TestBrowser;
using ormelvik::testing::ThreadCount;
using ormelvik::testing::WaitForThreadCount;

// The expected addresses and error texts below spell this port out as 25535, so changing the
// constant means changing them too.
constexpr int kPort = WebService::kPort;

// Returns the first value with that name. The marker for a missing parameter differs from the
// empty string, so a failure shows whether the parameter was absent or sent empty.
std::string Param(const FakeAuthorizationService::AuthorizationRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.params)
    if (k == name) return v;
  return "<absent>";
}

// Wires the real server, sign-in service and controllers to a fake authorization service and a
// test browser. SetUp makes the parts that last for the whole case; Build makes those that a case
// may replace to get another time limit or an empty signed-in client.
class SignInFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here leaves SetUp before browser_ is set, and TearDown takes the null browser_ as
    // the sign that there is nothing to undo.
    ASSERT_TRUE(ormelvik::testing::WaitForPortToRefuse(kPort)) << "port 25535 is held by another program";
    // Counted before the fake service and the server exist, so TearDown must destroy both before
    // it compares.
    baseline_ = ThreadCount();
    service_ = std::make_unique<FakeAuthorizationService>();
    browser_ = std::make_shared<TestBrowser>();
    logger_ = std::make_shared<LoggerService>(0, &log_);
    // Build reads service_ for its address and hands on logger_, so both must be set by now.
    Build(Oauth2Service::kSignInLimit);
  }

  // Replaces the server, the signed-in client and the sign-in service with new ones using the
  // given limit. The fake service, the browser and the log stay, so their recorded requests,
  // visits and opened pages go on counting across a rebuild.
  void Build(Clock::duration limit) {
    // The old objects go before new ones are made, users before what they use: the controllers
    // were made from *web_ and oauth_, and the old server has to let go of the port before another
    // needs it.
    callback_.reset();
    pages_.reset();
    oauth_.reset();
    signedIn_.reset();
    web_.reset();
    web_ = std::make_shared<WebService>(logger_);
    // A new client holder starts without a token, so a case that needs an existing client must set
    // it after Build, not before.
    signedIn_ = std::make_shared<SignedInClient>();
    oauth_ = std::make_shared<Oauth2Service>(Oauth2Service::BuiltInConfig(service_->BaseUrl(), "cid"), web_,
                                             signedIn_, logger_, limit);
    callback_ = controller::NewOAuth2Controller(*web_, oauth_);
    pages_ = controller::NewWebController(*web_, assets::ResultPageAssets());
  }

  // Undoes the set-up and then checks that neither a listening port nor a thread is left behind.
  void TearDown() override {
    if (!browser_) return;  // the case never started
    // The browser may still be loading a page from the server or the fake service, so it has to
    // finish before either goes.
    browser_->Join();
    callback_.reset();
    pages_.reset();
    oauth_.reset();
    web_.reset();  // joins its tasks
    EXPECT_TRUE(PortRefuses(kPort)) << "a server instance still listens";
    // The fake service is part of what came after the baseline; its threads would be counted as
    // left over if it were still alive below.
    service_.reset();
    EXPECT_TRUE(WaitForThreadCount(baseline_)) << "threads left: " << ThreadCount() - baseline_;
  }

  // Settings that point both endpoints at the fake service. An empty audience means that the
  // authorization request carries no such parameter at all.
  std::shared_ptr<model::Oauth2Config> Settings(const std::string& audience) const {
    auto s = std::make_shared<model::Oauth2Config>();
    s->AuthURL = service_->BaseUrl() + "/oauth2/auth";
    s->TokenURL = service_->BaseUrl() + "/oauth2/token";
    s->ClientID = "cid";
    s->Audience = audience;
    return s;
  }

  // Blocks until the flow yields a token or an error, so a case that wants to cancel it needs a
  // second thread. The browser stands in as the shell that is asked to open the sign-in page.
  Result<oauth2::Token> SignIn(const ContextPtr& ctx, const std::string& audience = "") {
    return oauth_->BeginFlow(ShellContext{ctx, browser_}, Settings(audience));
  }

  static bool WaitUntilRefusing(std::chrono::milliseconds timeout) {
    return ormelvik::testing::WaitForPortToRefuse(kPort, timeout);
  }

  // Thread count from before the fixture started anything of its own.
  int baseline_ = 0;
  // Declared ahead of logger_, which writes through a pointer to it, so that it is destroyed after
  // the logger.
  std::ostringstream log_;
  std::unique_ptr<FakeAuthorizationService> service_;
  std::shared_ptr<TestBrowser> browser_;
  std::shared_ptr<LoggerService> logger_;
  std::shared_ptr<WebService> web_;
  std::shared_ptr<SignedInClient> signedIn_;
  std::shared_ptr<Oauth2Service> oauth_;
  std::shared_ptr<controller::OAuth2Controller> callback_;
  std::shared_ptr<controller::WebController> pages_;
};

TEST_F(SignInFlowTest, SuccessExchangesTheCodeWithTheVerifierWhoseChallengeWasSent) {
  struct Case {
    std::string audience;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"",
       {"access_type", "client_id", "code_challenge", "code_challenge_method", "redirect_uri",
        "response_type", "scope", "state"}},
      {"https://app.example",
       {"access_type", "audience", "client_id", "code_challenge", "code_challenge_method", "redirect_uri",
        "response_type", "scope", "state"}},
  };
  std::vector<std::string> states, verifiers;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("audience \"" + cases[i].audience + "\"");
    auto token = SignIn(Context::Background(), cases[i].audience);
    ASSERT_TRUE(token) << token.error().Text();
    const auto returned = std::chrono::steady_clock::now();
    browser_->Join();

    auto auth = service_->AuthorizationRequests().at(i);
    std::vector<std::string> names;
    for (const auto& [k, v] : auth.params) names.push_back(k);
    EXPECT_EQ(names, cases[i].names);
    EXPECT_EQ(Param(auth, "access_type"), "offline");
    if (!cases[i].audience.empty()) {
      EXPECT_EQ(Param(auth, "audience"), cases[i].audience);
    }
    EXPECT_EQ(Param(auth, "client_id"), "cid");
    EXPECT_EQ(Param(auth, "code_challenge_method"), "S256");
    EXPECT_EQ(Param(auth, "redirect_uri"), "http://127.0.0.1:25535/callback");
    EXPECT_EQ(Param(auth, "response_type"), "code");
    EXPECT_EQ(Param(auth, "scope"), "email profile openid ov:link:write offline_access");
    const std::string state = Param(auth, "state");
    EXPECT_EQ(state.size(), 44u);
    EXPECT_EQ(state.back(), '=');
    states.push_back(state);
    // On the wire the state's "=", "+" and "/" are percent-encoded.
    const std::string rawState = auth.rawQuery.substr(auth.rawQuery.find("&state=") + 7);
    EXPECT_EQ(rawState.find_first_of("=+/"), std::string::npos) << rawState;
    EXPECT_EQ(oauth2::QueryEscape(state), rawState);

    // The fake service checked the verifier against the challenge it was
    // sent; the exchange carried it with the other form fields.
    auto exchange = service_->TokenRequests().back();
    EXPECT_EQ(exchange.status, 200);
    EXPECT_EQ(exchange.authorization, "Basic Y2lkOg==");
    EXPECT_EQ(exchange.form["grant_type"], "authorization_code");
    EXPECT_EQ(exchange.form["access_type"], "offline");
    EXPECT_EQ(exchange.form["redirect_uri"], "http://127.0.0.1:25535/callback");
    EXPECT_EQ(exchange.form["code_verifier"].size(), 43u);
    verifiers.push_back(exchange.form["code_verifier"]);
    EXPECT_EQ(token->AccessToken, "at-" + std::to_string(2 * i + 2));

    auto visit = browser_->Visits().at(i);
    EXPECT_EQ(visit.authorizationStatus, 302);
    EXPECT_EQ(visit.callbackStatus, 303);
    EXPECT_EQ(visit.callbackLocation, "/success.html");
    EXPECT_EQ(visit.callbackBody, "");
    EXPECT_EQ(visit.resultStatus, 200);
    EXPECT_EQ(visit.resultContentType, "text/html; charset=utf-8");
    EXPECT_NE(visit.resultBody.find("Vous êtes connecté à ormel.vik\u202f!"), std::string::npos);

    EXPECT_EQ(browser_->ShownCount(), static_cast<int>(i + 1));
    // The result page's assets are still served for a moment, then the
    // port closes.
    std::this_thread::sleep_for(returned + 300ms - std::chrono::steady_clock::now());
    EXPECT_FALSE(PortRefuses(kPort)) << "closed before the result page could load";
    EXPECT_TRUE(WaitUntilRefusing(4s));
  }
  EXPECT_NE(states[0], states[1]);
  EXPECT_NE(verifiers[0], verifiers[1]);

  // The new client carries the token.
  auto client = signedIn_->Client();
  ASSERT_TRUE(client);
  HttpRequest req;
  req.url = service_->BaseUrl() + "/api/auth/me";
  req.headers = {{"Accept", "application/json"}};
  auto me = client->Do(Context::Background(), req);
  ASSERT_TRUE(me) << me.error().Text();
  EXPECT_EQ(me->status, 200);
}

// An endpoint may reject the client id in a Basic header. The flow then has to repeat the exchange
// with the id in the form, and remember this for later sign-ins. There is no Build between the
// rounds, as that would replace the sign-in service.
TEST_F(SignInFlowTest, AnEndpointThatRefusesBasicGetsTheClientIdAsFormField) {
  service_->RefuseBasicAuth();
  for (int round = 0; round < 2; ++round) {
    auto token = SignIn(Context::Background());
    ASSERT_TRUE(token) << token.error().Text();
    browser_->Join();
  }
  auto requests = service_->TokenRequests();
  // Two requests belong to the first round, the refused Basic attempt and its repeat; the second
  // round adds one, which goes straight to the form field.
  ASSERT_EQ(requests.size(), 3u) << "Basic was tried again after it was refused";
  EXPECT_EQ(requests[0].authorization, "Basic Y2lkOg==");
  EXPECT_EQ(requests[0].status, 401);
  for (int i : {1, 2}) {
    EXPECT_EQ(requests[i].authorization, "");
    EXPECT_EQ(requests[i].form["client_id"], "cid");
    EXPECT_EQ(requests[i].status, 200);
  }
}

TEST_F(SignInFlowTest, ABadCallbackEndsTheSignInAtOnceWithoutTokenRequest) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> rewrite;
  };
  const std::vector<Case> cases = {
      {"code missing",
       [](const std::string& u) {
         return "http://127.0.0.1:25535/callback?" + u.substr(u.find("state="));
       }},
      {"refused at the service",
       [](const std::string& u) {
         return "http://127.0.0.1:25535/callback?error=access_denied&" + u.substr(u.find("state="));
       }},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    browser_->SetRewrite(cases[i].rewrite);
    const auto start = std::chrono::steady_clock::now();
    auto token = SignIn(Context::Background());
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Text(), "no token provided");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << "waited for the time limit";
    browser_->Join();
    auto visit = browser_->Visits().at(i);
    EXPECT_EQ(visit.callbackStatus, 303);
    EXPECT_EQ(visit.callbackLocation, "/error.html");
    EXPECT_EQ(visit.resultStatus, 200);
    EXPECT_NE(visit.resultBody.find("Une erreur est survenue"), std::string::npos);
    EXPECT_TRUE(service_->TokenRequests().empty());
    EXPECT_EQ(browser_->ShownCount(), 0);
    EXPECT_FALSE(signedIn_->Client());
    EXPECT_TRUE(WaitUntilRefusing(4s));
  }
}

// Any page open in the browser can request the callback address; only the
// sign-in's own redirect (its state) may end the sign-in.
TEST_F(SignInFlowTest, ACallbackWithAnotherStateLeavesTheSignInWaiting) {
  browser_->SetFollow(false);
  auto signIn = std::async(std::launch::async, [this] { return SignIn(Context::Background()); });
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (browser_->OpenedURLs().empty() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(browser_->OpenedURLs().empty()) << "the sign-in never opened its page";
  const std::string authorizationUrl = browser_->OpenedURLs().at(0);
  std::string state;
  for (const auto& [k, v] : ParseTargetQuery(authorizationUrl))
    if (k == "state") state = v;
  ASSERT_EQ(state.size(), 44u);
  std::string nearlyState = state;
  nearlyState[0] = nearlyState[0] == 'A' ? 'B' : 'A';

  const std::string callback = "http://127.0.0.1:25535/callback?";
  const std::vector<std::pair<std::string, std::string>> strangers = {
      {"another state", callback + "code=c&state=other"},
      {"one character off", callback + "code=c&state=" + oauth2::QueryEscape(nearlyState)},
      {"the state with more after it", callback + "code=c&state=" + oauth2::QueryEscape(state + "x")},
      {"no state", callback + "code=c"},
      {"no state and no code", callback},
      {"another state and no code", callback + "state=other"},
  };
  for (const auto& [name, url] : strangers) {
    SCOPED_TRACE(name);
    auto visit = browser_->Replay(url);
    EXPECT_EQ(visit.callbackStatus, 303);
    EXPECT_EQ(visit.callbackLocation, "/error.html");
    EXPECT_EQ(visit.resultStatus, 200);
    EXPECT_NE(visit.resultBody.find("Une erreur est survenue"), std::string::npos);
  }
  EXPECT_TRUE(service_->TokenRequests().empty());

  // The user then finishes signing in: the sign-in still waited for that.
  browser_->SetFollow(true);
  browser_->OpenUrl(authorizationUrl);
  auto token = signIn.get();
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(service_->TokenRequests().size(), 1u);
  EXPECT_EQ(browser_->ShownCount(), 1);
  EXPECT_TRUE(signedIn_->Client());
  browser_->Join();
  EXPECT_EQ(browser_->Visits().at(0).callbackLocation, "/success.html");

  // Read once the sign-in has ended: its own later lines order the
  // requests' lines before this read.
  const std::string log = log_.str();
  std::size_t logged = 0;
  for (auto at = log.find("callback state does not match"); at != std::string::npos;
       at = log.find("callback state does not match", at + 1))
    ++logged;
  EXPECT_EQ(logged, strangers.size()) << log;
}

TEST_F(SignInFlowTest, PortTakenEndsTheSignInWithTheListeningError) {
  int holder = ormelvik::testing::HoldPort(kPort);
  ASSERT_GE(holder, 0);
  browser_->SetFollow(false);
  ::testing::internal::CaptureStdout();
  auto token = SignIn(Context::Background());
  const std::string out = ::testing::internal::GetCapturedStdout();
  ::close(holder);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().Text(), "listen tcp 127.0.0.1:25535: bind: address already in use");
  EXPECT_NE(
      out.find("error listening for server: listen tcp 127.0.0.1:25535: bind: address already in use\n"),
      std::string::npos);
  EXPECT_NE(log_.str().find("[ERROR : Cannot start http server]"), std::string::npos) << log_.str();
  // Whoever holds the port would get the code and the state: the browser is
  // never sent off.
  EXPECT_TRUE(browser_->OpenedURLs().empty()) << browser_->OpenedURLs().at(0);
  EXPECT_EQ(log_.str().find("Opening "), std::string::npos) << log_.str();
  EXPECT_EQ(browser_->ShownCount(), 0);
}

TEST_F(SignInFlowTest, TimeLimitAndCancellationStopTheServerAtOnceAndKeepTheClient) {
  Build(400ms);
  browser_->SetFollow(false);
  ASSERT_TRUE(signedIn_->UseToken(Context::Background(), oauth_->ConfigFor(nullptr),
                                  oauth2::Token{"at-old", "", "", std::nullopt}, nullptr));
  const auto before = signedIn_->Client();

  auto timedOut = SignIn(Context::Background());
  ASSERT_FALSE(timedOut);
  EXPECT_TRUE(timedOut.error().Is(ErrorKind::DeadlineExceeded)) << timedOut.error().Text();
  EXPECT_TRUE(WaitUntilRefusing(1s));

  Build(Oauth2Service::kSignInLimit);
  ASSERT_TRUE(signedIn_->UseToken(Context::Background(), oauth_->ConfigFor(nullptr),
                                  oauth2::Token{"at-old", "", "", std::nullopt}, nullptr));
  const auto kept = signedIn_->Client();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread user([cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  auto cancelled = SignIn(ctx);
  user.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().Is(ErrorKind::Canceled)) << cancelled.error().Text();
  EXPECT_TRUE(WaitUntilRefusing(1s));
  EXPECT_EQ(signedIn_->Client(), kept);
  EXPECT_EQ(browser_->ShownCount(), 0);
  (void)before;
}

TEST_F(SignInFlowTest, ACallbackIsUsedOnceAndItsOutcomeNeverReachesALaterSignIn) {
  auto token = SignIn(Context::Background());
  ASSERT_TRUE(token) << token.error().Text();
  browser_->Join();
  const std::string callback = browser_->Visits().at(0).callbackUrl;
  ASSERT_EQ(service_->TokenRequests().size(), 1u);

  // The same callback again (a reload of the tab) while the server still
  // serves the result page: it gets the first one's result page, and no
  // second exchange spends the code again.
  const auto start = std::chrono::steady_clock::now();
  auto again = browser_->Replay(callback);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(again.callbackStatus, 303);
  EXPECT_EQ(again.callbackLocation, "/success.html");
  EXPECT_EQ(service_->TokenRequests().size(), 1u);
  EXPECT_TRUE(WaitUntilRefusing(4s));

  // A later sign-in that gets no callback of its own ends at its limit,
  // not with a token left over from before.
  Build(500ms);
  browser_->SetFollow(false);
  auto later = SignIn(Context::Background());
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Is(ErrorKind::DeadlineExceeded)) << later.error().Text();
}

// What Login does when a sign-in still waits: cancel it and start another
// at once. The cancelled one's stop may land after the new server started;
// it must stop only its own, so that the new sign-in's browser finds its
// server (else that sign-in waits for its whole time limit).
TEST_F(SignInFlowTest, ACancelledSignInNeverStopsTheNextOnesServer) {
  Build(20s);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    browser_->SetFollow(false);
    const std::size_t opened = browser_->OpenedURLs().size();
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    auto earlier = std::async(std::launch::async, [this, ctx = ctx] { return SignIn(ctx); });
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (browser_->OpenedURLs().size() == opened && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(1ms);
    ASSERT_GT(browser_->OpenedURLs().size(), opened) << "the first sign-in never opened its page";

    browser_->SetFollow(true);
    cancel();
    const auto start = std::chrono::steady_clock::now();
    auto later = SignIn(Context::Background());
    ASSERT_TRUE(later) << later.error().Text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    auto cancelled = earlier.get();
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().Is(ErrorKind::Canceled)) << cancelled.error().Text();
    browser_->Join();
  }
}

// Runs an ordinary sign-in and one whose Basic attempt is refused, then searches the whole log for
// each secret the fake service knows.
TEST_F(SignInFlowTest, NoCodeVerifierOrTokenReachesTheLog) {
  auto token = SignIn(Context::Background());
  ASSERT_TRUE(token) << token.error().Text();
  browser_->Join();
  service_->RefuseBasicAuth();  // and a failed exchange, which is logged
  browser_->SetRewrite([](const std::string& u) { return u; });
  auto second = SignIn(Context::Background());
  browser_->Join();
  const std::string log = log_.str();
  // These two lines show that the flow did write to this log; an empty log would pass the search
  // below without proving anything.
  EXPECT_NE(log.find("Opening "), std::string::npos);
  EXPECT_NE(log.find("Exchanging code for token..."), std::string::npos);
  const auto secrets = service_->Secrets();
  // Guards against an empty list, which would make the loop check nothing.
  ASSERT_GE(secrets.size(), 4u);
  for (const auto& secret : secrets) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace ormelvik::service
