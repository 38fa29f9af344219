// test-sanitize: thread
// test-lock: port25535
// Accounts over their life, with the whole back-end stack of a sign-in: the
// configuration file, the session registry, the browser flow through the
// local server, the user query, and a secure store.
#include "service/signin/auth_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "assembly/assembly.hpp"
#include "service/signin/stored_token.hpp"
#include "support/fake_authorization_service.hpp"
#include "support/leak_checks.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/test_browser.hpp"

namespace ormelvik::service {
namespace {

using namespace std::chrono_literals;
using ormelvik::testing::FakeAuthorizationService;
using ormelvik::testing::TestBrowser;

// The secure store as the tests need it: shared across restarts, and able
// to behave like a system without a Secret Service.
class MemoryStorage : public SecureStorageInterface {
 public:
  Result<std::string> Get(const std::string& service, const std::string& user) override {
    std::lock_guard lk(mu_);
    if (broken_) return ormelvik::Fail("secret service not available");
    auto it = items_.find(service + "/" + user);
    if (it == items_.end()) return ormelvik::Fail("secret not found in keyring");
    return it->second;
  }
  Status Set(const std::string& service, const std::string& user, const std::string& text) override {
    std::lock_guard lk(mu_);
    if (broken_) return ormelvik::Fail("secret service not available");
    items_[service + "/" + user] = text;
    ++writes_;
    return Ok();
  }
  std::optional<std::string> Entry() {
    std::lock_guard lk(mu_);
    auto it = items_.find("ormelvik-desktop/token");
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  StoredToken Stored() {
    auto e = Entry();
    auto d = DecodeStoredToken(e.value_or(""));
    return d ? *d : StoredToken{};
  }
  void Break() {
    std::lock_guard lk(mu_);
    broken_ = true;
  }
  void Put(const std::string& text) {
    std::lock_guard lk(mu_);
    items_["ormelvik-desktop/token"] = text;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> items_;
  bool broken_ = false;
  int writes_ = 0;
};

class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ormelvik::testing::WaitForPortToRefuse(WebService::kPort))
        << "port 25535 is held by another program";
    baseline_ = ormelvik::testing::ThreadCount();
    service_ = std::make_unique<FakeAuthorizationService>();
    storage_ = std::make_shared<MemoryStorage>();
    browser_ = std::make_shared<TestBrowser>();
    settings_ = SettingsFor(service_->BaseUrl());
    Start();
  }
  void TearDown() override {
    if (!browser_) return;  // the case never started
    browser_->Join();
    program_.reset();
    service_.reset();
    EXPECT_TRUE(ormelvik::testing::PortRefuses(WebService::kPort));
    EXPECT_TRUE(ormelvik::testing::WaitForThreadCount(baseline_));
  }
  // A (re)start of the program, wired as the program wires it, over the
  // same configuration file and secure store; the restore of the start-up
  // runs.
  Status Start() {
    // A visit still on the callback page holds that route's handler, and
    // through it the whole program: ended by the visit's thread, the server
    // would wait for the very request that ends it. A real program ends
    // with its process, so the old one ends here once its visits have.
    browser_->Join();
    program_.reset();
    program_ = std::make_unique<app::Program>(
        app::Build(settings_, {.shell = {Context::Background(), browser_},
                               .logger = std::make_shared<LoggerService>(0, &log_),
                               .secrets = storage_,
                               .configFile = dir_ / "ormelvik" / "config.json"}));
    return app::RestoreSavedState(*program_, Context::Background());
  }
  // The program's settings for a service at `baseUrl`; its update check
  // never runs here.
  static app::Settings SettingsFor(const std::string& baseUrl) {
    return app::Settings{baseUrl, "cid", "http://127.0.0.1:9/repo.json", "0.4.1"};
  }
  std::string ConfigFile() {
    std::ifstream in(dir_ / "ormelvik" / "config.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<model::SessionPtr> Listed() {
    return program_->sessions->List().value_or(std::vector<model::SessionPtr>{});
  }

  int baseline_ = 0;
  ormelvik::testing::TempDir dir_;
  std::ostringstream log_;
  std::unique_ptr<FakeAuthorizationService> service_;
  std::shared_ptr<MemoryStorage> storage_;
  std::shared_ptr<TestBrowser> browser_;
  app::Settings settings_;
  std::unique_ptr<app::Program> program_;
};

TEST_F(AuthServiceTest, SignInRecordsTheAccountAndStoresItsToken) {
  auto user = program_->authBindings->Login(CallOrder::Next(), {});
  ASSERT_TRUE(user) << user.error().Text();
  ASSERT_TRUE(*user);
  EXPECT_EQ((*user)->Email, "user@example.org");
  EXPECT_EQ(browser_->ShownCount(), 1);
  // The default remote's own settings, its audience included.
  auto auth = service_->AuthorizationRequests().at(0);
  EXPECT_EQ(auth.prefix, "");
  EXPECT_NE(auth.rawQuery.find("audience=" + oauth2::QueryEscape(service_->BaseUrl())), std::string::npos);

  auto listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  const auto session = listed[0];
  EXPECT_EQ(session->Id.size(), 36u);
  EXPECT_EQ(session->BaseUrl, service_->BaseUrl());
  EXPECT_EQ(program_->sessions->Current(), session);
  EXPECT_NE(ConfigFile().find("\"id\":\"" + session->Id + "\""), std::string::npos) << ConfigFile();
  auto stored = storage_->Stored();
  EXPECT_EQ(stored.SessionId, session->Id);
  ASSERT_TRUE(stored.Token);
  EXPECT_EQ(stored.Token->AccessToken, "at-2");

  // A base URL other than the default remote's gets endpoints and audience
  // derived from it.
  auto other = program_->authBindings->Login(CallOrder::Next(), {"", service_->BaseUrl("/b")});
  ASSERT_TRUE(other) << other.error().Text();
  auth = service_->AuthorizationRequests().at(1);
  EXPECT_EQ(auth.prefix, "/b");
  EXPECT_NE(auth.rawQuery.find("audience=" + oauth2::QueryEscape(service_->BaseUrl("/b"))),
            std::string::npos);
  EXPECT_EQ(Listed().size(), 2u);
  EXPECT_EQ(program_->sessions->Current()->BaseUrl, service_->BaseUrl("/b"));
}

TEST_F(AuthServiceTest, TheMigrationLoopFollowsTheAccountTwice) {
  service_->Move("", service_->BaseUrl("/b") + "/");
  service_->Move("/b", "/" + service_->BaseUrl("/c") + "//");
  service_->SetAccount("/c", "moved@example.org", "New Org");
  browser_->AnswerNextDialog("OK");
  browser_->AnswerNextDialog("OK");

  auto user = program_->authBindings->Login(CallOrder::Next(), {});
  ASSERT_TRUE(user) << user.error().Text();
  ASSERT_TRUE(*user);
  EXPECT_EQ((*user)->Organization.Name, "New Org");
  auto dialogs = browser_->Dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  for (const auto& d : dialogs) {
    EXPECT_EQ(d.type, "info");
    EXPECT_EQ(d.title, "Compte migré");
    EXPECT_EQ(
        d.message,
        "Votre compte a été migré vers une nouvelle organisation. Vous allez être redirigé pour vous y "
        "connecter.");
  }
  EXPECT_EQ(browser_->OpenedURLs().size(), 3u);
  auto listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->BaseUrl, service_->BaseUrl("/c"));
  EXPECT_EQ(storage_->Stored().SessionId, listed[0]->Id);
  EXPECT_NE(ConfigFile().find(service_->BaseUrl("/c")), std::string::npos);
}

TEST_F(AuthServiceTest, SigningInAgainBySessionIdOrWithTheSameAccountKeepsOneEntry) {
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {}));
  const std::string firstId = Listed().at(0)->Id;

  // Again by its Id: same Id, user as the service now reports it.
  service_->SetAccount("", "user@example.org", "Renamed");
  auto again = program_->authBindings->Login(CallOrder::Next(), {firstId, "https://ignored.example"});
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_EQ(Listed().size(), 1u);
  EXPECT_EQ(Listed()[0]->Id, firstId);
  EXPECT_EQ(Listed()[0]->User->Organization.Name, "Renamed");

  // As a new account that turns out to be the same one: one entry, which
  // takes the new Id; the stored token names it.
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {}));
  auto listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0]->Id, firstId);
  EXPECT_EQ(storage_->Stored().SessionId, listed[0]->Id);
  EXPECT_EQ(program_->sessions->Current(), listed[0]);
}

TEST_F(AuthServiceTest, ACancelledSignInAnswersNull) {
  EXPECT_EQ(program_->authBindings->CancelLogin(CallOrder::Next()).error().Text(), "no context to cancel");
  browser_->SetFollow(false);
  std::optional<Result<std::shared_ptr<model::User>>> first;
  std::thread waiting([&] { first = program_->authBindings->Login(CallOrder::Next(), {}); });
  while (browser_->OpenedURLs().empty()) std::this_thread::sleep_for(5ms);

  // A second sign-in ends the waiting one, and is cancelled in turn.
  std::optional<Result<std::shared_ptr<model::User>>> second;
  std::thread replacing([&] { second = program_->authBindings->Login(CallOrder::Next(), {}); });
  waiting.join();
  ASSERT_TRUE(first && *first) << (*first).error().Text();
  EXPECT_FALSE(**first);
  while (browser_->OpenedURLs().size() < 2) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(program_->authBindings->CancelLogin(CallOrder::Next()));
  replacing.join();
  ASSERT_TRUE(second && *second);
  EXPECT_FALSE(**second);
  EXPECT_TRUE(program_->authBindings->CancelLogin(CallOrder::Next())) << "a late cancel is no error";
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(storage_->Entry());
}

// The page starts a sign-in and cancels it, or starts another: when the
// later call's thread runs first, the earlier sign-in still ends (at once,
// answering null), and the later one is left alone.
TEST_F(AuthServiceTest, CancelAndNewerSignInsFollowThePagesOrder) {
  browser_->SetFollow(false);
  const CallOrder older = CallOrder::Next(), cancel = CallOrder::Next(), middle = CallOrder::Next(),
                  staleCancel = CallOrder::Next(), newer = CallOrder::Next();
  EXPECT_EQ(program_->authBindings->CancelLogin(cancel).error().Text(), "no context to cancel");
  auto cancelled = program_->authBindings->Login(older, {});
  ASSERT_TRUE(cancelled) << cancelled.error().Text();
  EXPECT_FALSE(*cancelled);

  std::optional<Result<std::shared_ptr<model::User>>> waiting;
  std::thread current([&] { waiting = program_->authBindings->Login(newer, {}); });
  while (browser_->OpenedURLs().empty()) std::this_thread::sleep_for(5ms);
  // A sign-in and a cancel the page made before the current sign-in, late
  // to their methods.
  auto late = program_->authBindings->Login(middle, {});
  ASSERT_TRUE(late) << late.error().Text();
  EXPECT_FALSE(*late);
  EXPECT_TRUE(program_->authBindings->CancelLogin(staleCancel));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(waiting) << "the current sign-in was ended by an earlier call";
  EXPECT_TRUE(program_->authBindings->CancelLogin(CallOrder::Next()));
  current.join();
  ASSERT_TRUE(waiting && *waiting);
  EXPECT_FALSE(**waiting);
  EXPECT_EQ(browser_->OpenedURLs().size(), 1u) << "the sign-ins ended early opened no browser";
}

TEST_F(AuthServiceTest, SignOutForgetsTheTokenButNotTheAccount) {
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {}));
  const auto account = Listed().at(0)->Id;
  ASSERT_TRUE(program_->authBindings->Logout());
  EXPECT_EQ(storage_->Entry(), "");
  // The service's 401 for a client without token: nobody is signed in.
  auto user = program_->userBindings->UserGet();
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_FALSE(*user);
  EXPECT_EQ(Listed().size(), 1u);

  EXPECT_FALSE(Start()) << "the empty text restored something";
  EXPECT_FALSE(program_->sessions->Current());
  ASSERT_EQ(Listed().size(), 1u);
  EXPECT_EQ(Listed()[0]->Id, account);
  auto nobody = program_->userBindings->UserGet();  // no client at all
  ASSERT_TRUE(nobody) << nobody.error().Text();
  EXPECT_FALSE(*nobody);
}

TEST_F(AuthServiceTest, RestoreRenewsAtTheSessionsOwnServiceAndKeepsTheRotatedToken) {
  // Tokens that need renewing at once, on a service other than the default.
  service_->SetExpiresIn(1);
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {"", service_->BaseUrl("/b")}));
  const auto sessionId = storage_->Stored().SessionId;
  const auto firstRefresh = storage_->Stored().Token->RefreshToken;

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_TRUE(Start());
    ASSERT_TRUE(program_->sessions->Current());
    EXPECT_EQ(program_->sessions->Current()->Id, sessionId);
    auto user = program_->userBindings->UserGet();
    ASSERT_TRUE(user) << user.error().Text();
    ASSERT_TRUE(*user);
    auto renewal = service_->TokenRequests().back();
    EXPECT_EQ(renewal.form["grant_type"], "refresh_token");
    EXPECT_EQ(renewal.prefix, "/b") << "renewed at the default remote's token endpoint";
    // The rotated refresh token is what the store holds now.
    auto stored = storage_->Stored();
    EXPECT_EQ(stored.SessionId, sessionId);
    ASSERT_TRUE(stored.Token);
    EXPECT_TRUE(service_->RefreshTokenValid(stored.Token->RefreshToken));
  }
  EXPECT_FALSE(service_->RefreshTokenValid(firstRefresh));
}

// The restore of a token whose session the page has moved, with the
// renewal it would need at once and the threads of a real start.
TEST_F(AuthServiceTest, ARestoreSendsNoTokenToAnAddressThePageNamedSince) {
  service_->SetExpiresIn(1);
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {}));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(program_->userBindings->UserGet());  // renews: the rotated token is stored
  const auto sent = service_->TokenRequests().size();

  auto config = program_->userConfigBindings->UserConfigGet();
  ASSERT_TRUE(config && config->Sessions && config->Sessions->size() == 1u);
  auto moved = std::make_shared<model::Session>(*config->Sessions->at(0));
  moved->BaseUrl = service_->BaseUrl("/b");
  config->Sessions->at(0) = moved;
  ASSERT_TRUE(program_->userConfigBindings->UserConfigSet(*config));

  EXPECT_FALSE(Start());
  auto user = program_->userBindings->UserGet();
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_FALSE(*user);
  EXPECT_EQ(service_->TokenRequests().size(), sent)
      << "the refresh token went to " << service_->TokenRequests().back().prefix;
  EXPECT_EQ(storage_->Entry(), "");
}

TEST_F(AuthServiceTest, ARenewalAfterSignOutDoesNotBringTheTokenBack) {
  service_->SetExpiresIn(1);
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {}));
  auto signedInClient = program_->signedIn->Client();
  ASSERT_TRUE(program_->authBindings->Logout());
  HttpRequest req;
  req.url = service_->BaseUrl() + "/api/auth/me";
  req.headers = {{"Accept", "application/json"}};
  auto res = signedInClient->Do(Context::Background(), req);  // renews
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(storage_->Entry(), "");
}

TEST_F(AuthServiceTest, RestoreMakesTheStoredSessionCurrent) {
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {}));
  const auto id = Listed().at(0)->Id;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(program_->sessions->Current());
  EXPECT_EQ(program_->sessions->Current()->Id, id);
  auto user = program_->userBindings->UserGet();
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_TRUE(*user);

  // A token of a session that is not listed: restored, nothing current.
  auto stored = storage_->Stored();
  stored.SessionId = "not-listed";
  storage_->Put(EncodeStoredToken(stored));
  ASSERT_TRUE(Start());
  EXPECT_FALSE(program_->sessions->Current());
  auto unlisted = program_->userBindings->UserGet();
  EXPECT_TRUE(unlisted && *unlisted);

  // No token at all: restored, but it can never be renewed: nobody is
  // signed in.
  storage_->Put(R"({"token":null,"sessionId":""})");
  ASSERT_TRUE(Start());
  auto none = program_->userBindings->UserGet();
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(*none);
}

TEST_F(AuthServiceTest, WithoutASecureStoreTheSignInSucceedsAndTheNextStartRestoresNothing) {
  storage_->Break();
  auto user = program_->authBindings->Login(CallOrder::Next(), {});
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_NE(log_.str().find("[ERROR : Cant save token]"), std::string::npos);
  EXPECT_FALSE(Start());
  EXPECT_NE(log_.str().find("DEBUG : No access token in secure storage"), std::string::npos);
  EXPECT_FALSE(program_->sessions->Current());
  EXPECT_EQ(Listed().size(), 1u);
}

// The desktop's own keyring is absent: a session bus on which nothing keeps
// passwords, met by the program's real secure store.
TEST_F(AuthServiceTest, WithoutAKeyringOnTheBusTheSignInHoldsForTheRunAndSaysWhy) {
  ormelvik::testing::PrivateBus bus;
  ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
  bus.UseForThisProcess();
  storage_.reset();  // the program's own store, over libsecret
  ASSERT_TRUE(Start().error().Is(ErrorKind::NoKeyring));
  // GLib keeps one thread of its own for the session bus from its first use on.
  baseline_ = ormelvik::testing::ThreadCount();
  EXPECT_EQ(program_->authBindings->KeyringStatus(), "");

  auto user = program_->authBindings->Login(CallOrder::Next(), {});
  ASSERT_TRUE(user) << user.error().Text();
  ASSERT_TRUE(*user);
  EXPECT_EQ(program_->authBindings->KeyringStatus(), "no-keyring");
  const std::string log = log_.str();
  const auto saved = log.find("[ERROR : Cant save token]\n");
  ASSERT_NE(saved, std::string::npos) << log;
  const auto why = log.find(
      "[ERROR : Token kept for this run only: secure storage write failed: no password keyring", saved);
  EXPECT_NE(why, std::string::npos) << log;
  const auto next = saved + std::string("[ERROR : Cant save token]\n").size();
  EXPECT_GT(why, next);
  EXPECT_GT(log.find('\n', next), why) << "the cause is not on the line after: " << log;

  // Signed in for the run, and the token written nowhere in the clear.
  EXPECT_TRUE(program_->userBindings->UserGet());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    const std::string content(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(content.find("at-2"), std::string::npos) << entry.path();
  }
  EXPECT_FALSE(Start());
  EXPECT_FALSE(program_->sessions->Current());
}

TEST_F(AuthServiceTest, TokensAreNeverSentOverPlainHttpToAnotherHost) {
  // A base URL of the page, a moved account, a default remote: refused
  // before anything is opened or sent.
  auto plain = program_->authBindings->Login(CallOrder::Next(), {"", "http://app.example"});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().Text(), "base URL must use https: \"http://app.example\"");
  EXPECT_TRUE(browser_->OpenedURLs().empty());

  service_->Move("", "http://moved.example");
  auto moved = program_->authBindings->Login(CallOrder::Next(), {});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().Text(), "base URL must use https: \"http://moved.example\"");
  EXPECT_TRUE(browser_->Dialogs().empty());
  EXPECT_EQ(program_->sessions->Current()->BaseUrl, service_->BaseUrl()) << "the account was moved";

  settings_ = SettingsFor("http://app.example");
  (void)Start();
  browser_->Join();
  const auto opened = browser_->OpenedURLs().size();
  auto byDefault = program_->authBindings->Login(CallOrder::Next(), {});
  ASSERT_FALSE(byDefault);
  EXPECT_EQ(browser_->OpenedURLs().size(), opened);
}

TEST_F(AuthServiceTest, AFailedUserQueryLeavesTheSessionCurrentButUnsaved) {
  service_->Fail("", 500, "service down");
  auto user = program_->authBindings->Login(CallOrder::Next(), {});
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().Text(), "service down");
  EXPECT_TRUE(program_->sessions->Current());
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(storage_->Entry());
}

// Only a definite answer says that nobody is signed in (the page then
// leaves for the account screens); a service that fails for a while, or
// cannot be reached, says nothing about who is signed in.
TEST_F(AuthServiceTest, TheUserQuerySaysNobodyOnlyWhenItKnows) {
  service_->SetExpiresIn(1);
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {}));
  auto user = program_->userBindings->UserGet();
  ASSERT_TRUE(user && *user);

  service_->Fail("", 500, "service down");
  auto failing = program_->userBindings->UserGet();
  ASSERT_FALSE(failing) << "a failing service answered nobody";
  EXPECT_EQ(failing.error().Text(), "service down");

  // The refresh token the program holds is refused (revoked, expired):
  // stored elsewhere and rotated there, as another device would.
  auto stored = storage_->Stored();
  ASSERT_TRUE(stored.Token);
  service_->Fail("", 0, "");
  ASSERT_TRUE(Start());
  ASSERT_TRUE(program_->userBindings->UserGet());  // rotates the refresh token
  storage_->Put(EncodeStoredToken(stored));
  ASSERT_TRUE(Start());
  auto refused = program_->userBindings->UserGet();
  ASSERT_TRUE(refused) << refused.error().Text();
  EXPECT_FALSE(*refused);

  service_->Fail("", 0, "");
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {}));
  service_.reset();  // unreachable now
  auto unreachable = program_->userBindings->UserGet();
  EXPECT_FALSE(unreachable) << "an unreachable service answered nobody";
}

TEST_F(AuthServiceTest, TheDashboardIsTheCurrentSessionsOrTheDefaultRemotes) {
  browser_->SetFollow(false);
  ASSERT_TRUE(program_->userBindings->UserOpenDashboard());
  EXPECT_EQ(browser_->OpenedURLs().back(), service_->BaseUrl());
  browser_->SetFollow(true);
  ASSERT_TRUE(program_->authBindings->Login(CallOrder::Next(), {"", service_->BaseUrl("/b")}));
  browser_->SetFollow(false);
  ASSERT_TRUE(program_->userBindings->UserOpenDashboard());
  EXPECT_EQ(browser_->OpenedURLs().back(), service_->BaseUrl("/b"));
}

}  // namespace
}  // namespace ormelvik::service
