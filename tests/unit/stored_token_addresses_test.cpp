// test-needs: keyring
// test-lock: port25535
// A stored token goes back only to the addresses it was issued for. The
// program runs as shipped, with the system keyring (the gnome-keyring daemon
// of the private D-Bus session that scripts/in-test-session.sh starts) and a
// sign-in at service A on loopback; the page then
// rewrites the configuration through its bound method so that it names B,
// another loopback server, and the program starts again.
// Not under ThreadSanitizer: the keyring's library syncs its threads in
// ways it cannot see. The same restore runs there in auth_service_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "assembly/assembly.hpp"
#include "platform/keyring/keyring_secure_storage.hpp"
#include "support/fake_authorization_service.hpp"
#include "support/leak_checks.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_browser.hpp"

namespace ormelvik {
namespace {

using ormelvik::testing::FakeAuthorizationService;
using ormelvik::testing::TestBrowser;
using service::AuthService;

// Any request at all, on any path, as it reached the server.
class RecordingServer {
 public:
  RecordingServer() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      seen_.push_back(req.method + " " + req.target + " authorization=\"" +
                      req.get_header_value("Authorization") + "\" body=\"" + req.body + "\"");
      res.status = 404;
    };
    srv_.server().Get(".*", record);
    srv_.server().Post(".*", record);
    srv_.Start();
  }
  ~RecordingServer() {
    srv_.Stop();
    // The server library's threads are invisible to ThreadSanitizer.
    std::lock_guard lk(mu_);
  }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(srv_.port()); }
  std::vector<std::string> Seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> seen_;
  testing::LoopbackServer srv_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class StoredTokenAddressesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ormelvik::testing::WaitForPortToRefuse(service::WebService::kPort))
        << "port 25535 is held by another program";
    // First, so that the threads the keyring's library keeps count in.
    ClearItem();
    baseline_ = ormelvik::testing::ThreadCount();
  }
  void TearDown() override {
    browser_->Join();
    bridge_.reset();
    program_.reset();
    ClearItem();
    EXPECT_TRUE(ormelvik::testing::WaitForThreadCount(baseline_));
  }

  void ClearItem() {
    ASSERT_TRUE(keyring_.Set(AuthService::kStorageService, AuthService::kStorageUser, ""));
  }
  std::string Item() {
    auto text = keyring_.Get(AuthService::kStorageService, AuthService::kStorageUser);
    return text ? *text : "<no item: " + text.error().Text() + ">";
  }
  void PutItem(const std::string& text) {
    ASSERT_TRUE(keyring_.Set(AuthService::kStorageService, AuthService::kStorageUser, text));
  }

  // A (re)start of the program as shipped, its secure store the system
  // keyring, over the configuration file of `config_`, with the page's
  // bound methods.
  Status Start(const std::string& defaultBaseUrl) {
    browser_->Join();
    bridge_.reset();
    program_.reset();
    program_ = std::make_unique<app::Program>(
        app::Build(app::Settings{defaultBaseUrl, "cid", "http://127.0.0.1:9/repo.json", "0.4.1"},
                   {.shell = {Context::Background(), browser_},
                    .logger = std::make_shared<service::LoggerService>(0, &log_),
                    .configFile = config_->path() / "ormelvik" / "config.json"}));
    bridge_ = std::make_unique<BridgeDispatcher>();
    app::BindPage(*bridge_, *program_);
    return app::RestoreSavedState(*program_, Context::Background());
  }

  // What the page does: reads the configuration, changes it and stores it
  // whole.
  void PageRewrites(const std::function<void(nlohmann::json&)>& edit) {
    auto got = bridge_->Call("controller.UserConfigBindings.UserConfigGet", "[]");
    ASSERT_TRUE(got) << got.error().Text();
    auto config = nlohmann::json::parse(*got);
    edit(config);
    auto set = bridge_->Call("controller.UserConfigBindings.UserConfigSet", "[" + config.dump() + "]");
    ASSERT_TRUE(set) << set.error().Text();
  }

  // The user as the page asks for it: null when nobody is signed in.
  nlohmann::json PageAsksForTheUser() {
    auto got = bridge_->Call("controller.UserBindings.UserGet", "[]");
    if (!got) return "error: " + got.error().Text();
    return nlohmann::json::parse(*got);
  }

  nlohmann::json StoredAddresses() {
    auto j = nlohmann::json::parse(Item(), nullptr, false);
    if (!j.is_object() || !j.contains("issuedFor")) return nullptr;
    return j["issuedFor"];
  }

  int baseline_ = 0;
  KeyringSecureStorage keyring_;
  std::unique_ptr<ormelvik::testing::TempDir> config_ = std::make_unique<ormelvik::testing::TempDir>();
  std::ostringstream log_;
  std::shared_ptr<TestBrowser> browser_ = std::make_shared<TestBrowser>();
  std::unique_ptr<app::Program> program_;
  std::unique_ptr<BridgeDispatcher> bridge_;
};

TEST_F(StoredTokenAddressesTest, ATokenIsRestoredOnlyWhereItWasIssued) {
  struct Case {
    std::string name;
    // Changes the page's configuration; `b` is the other server's base URL.
    std::function<void(nlohmann::json& config, const std::string& b)> rewrite;
    // The reason logged when the token is not restored; empty when it is.
    std::string dropped;
  };
  const std::string otherBaseUrl = "Stored token not restored: it was issued for another base URL";
  const std::vector<Case> cases = {
      {"the account's base URL",
       [](nlohmann::json& c, const std::string& b) { c["sessions"][0]["baseUrl"] = b; }, otherBaseUrl},
      {"the default remote's token endpoint",
       [](nlohmann::json& c, const std::string& b) {
         c["defaultRemote"]["oauth2Config"]["TokenURL"] = b + "/oauth2/token";
       },
       "Stored token not restored: it was issued for another token endpoint"},
      {"the default remote's base URL, with the account dropped from the list",
       [](nlohmann::json& c, const std::string& b) {
         c["sessions"] = nlohmann::json::array();
         c["defaultRemote"]["baseUrl"] = b;
       },
       otherBaseUrl},
      {"the default remote's base URL, the account staying where it signed in",
       [](nlohmann::json& c, const std::string& b) { c["defaultRemote"]["baseUrl"] = b; }, ""},
      {"nothing the token is sent to",
       [](nlohmann::json& c, const std::string&) { c["defaultRemote"]["autoConnect"] = true; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config_ = std::make_unique<ormelvik::testing::TempDir>();
    ClearItem();
    log_.str("");
    FakeAuthorizationService a;
    RecordingServer b;
    // Every call renews first, so that the refresh token is sent too.
    a.SetExpiresIn(1);

    (void)Start(a.BaseUrl());
    auto user = program_->authBindings->Login(CallOrder::Next(), {});
    ASSERT_TRUE(user && *user) << (user ? "nobody" : user.error().Text());
    // A start that renews the token and stores the rotated one.
    ASSERT_TRUE(Start(a.BaseUrl()));
    ASSERT_TRUE(PageAsksForTheUser().is_object()) << PageAsksForTheUser();

    PageRewrites([&](nlohmann::json& config) { c.rewrite(config, b.BaseUrl()); });
    const auto restored = Start(a.BaseUrl());
    const auto asked = PageAsksForTheUser();

    EXPECT_EQ(Joined(b.Seen()), "") << "the other server received these";
    if (c.dropped.empty()) {
      EXPECT_TRUE(restored) << restored.error().Text();
      ASSERT_TRUE(asked.is_object()) << asked;
      EXPECT_EQ(asked["email"], "user@example.org");
      EXPECT_EQ(a.TokenRequests().back().form["grant_type"], "refresh_token");
      continue;
    }
    EXPECT_FALSE(restored);
    EXPECT_TRUE(asked.is_null()) << asked;
    EXPECT_FALSE(program_->signedIn->Client()) << "a client was made for the token";
    EXPECT_FALSE(program_->sessions->Current());
    EXPECT_EQ(Item(), "") << "the store keeps a token that is never used again";
    EXPECT_NE(log_.str().find("[ERROR : " + c.dropped + "]"), std::string::npos) << log_.str();
    for (const auto& secret : a.Secrets()) EXPECT_EQ(log_.str().find(secret), std::string::npos) << secret;
  }
}

TEST_F(StoredTokenAddressesTest, AnItemWithoutAddressesAdoptsTheSessionsOnce) {
  FakeAuthorizationService a;
  RecordingServer b;
  (void)Start(a.BaseUrl());
  auto user = program_->authBindings->Login(CallOrder::Next(), {});
  ASSERT_TRUE(user && *user) << (user ? "nobody" : user.error().Text());

  // The item as every earlier version wrote it.
  auto item = nlohmann::ordered_json::parse(Item());
  item.erase("issuedFor");
  const std::string earlier = item.dump();
  ASSERT_EQ(earlier.find("issuedFor"), std::string::npos);
  PutItem(earlier);

  ASSERT_TRUE(Start(a.BaseUrl()));
  auto asked = PageAsksForTheUser();
  ASSERT_TRUE(asked.is_object()) << asked;
  EXPECT_EQ(asked["email"], "user@example.org");
  const nlohmann::json adopted = {{"baseUrl", a.BaseUrl()}, {"tokenUrl", a.BaseUrl() + "/oauth2/token"}};
  EXPECT_EQ(StoredAddresses(), adopted) << Item();
  // The rest of the item is kept as it was.
  auto now = nlohmann::ordered_json::parse(Item());
  now.erase("issuedFor");
  EXPECT_EQ(now.dump(), earlier);

  // Adopted once: addresses the configuration names later are not taken.
  PageRewrites([&](nlohmann::json& config) { config["sessions"][0]["baseUrl"] = b.BaseUrl(); });
  EXPECT_FALSE(Start(a.BaseUrl()));
  EXPECT_TRUE(PageAsksForTheUser().is_null());
  EXPECT_EQ(Joined(b.Seen()), "");
}

}  // namespace
}  // namespace ormelvik
