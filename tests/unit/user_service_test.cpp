// test-sanitize: thread
#include "service/user_service.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>

#include "controller/user_bindings.hpp"

#include "service/config/default_user_config.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace ormelvik::service {
namespace {

using namespace std::chrono_literals;

// Hands out the same client on every call; the client may be null, which the last test uses.
class Provider : public HTTPClientProvider {
 public:
  explicit Provider(std::shared_ptr<HttpClient> c) : client_(std::move(c)) {}
  std::shared_ptr<HttpClient> Client() override { return client_; }

 private:
  std::shared_ptr<HttpClient> client_;
};

// The answer that the test server gives next. An empty location or body means that the header or
// the content is not set at all.
struct Answer {
  int status;
  std::string location;
  std::string body;
};

class UserServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srv_.server().Get(R"(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu_);
      paths_.push_back(req.path);
      accepts_.push_back(req.get_header_value("Accept"));
      if (req.path == "/elsewhere") {
        res.set_content("followed", "text/plain");
        return;
      }
      res.status = answer_.status;
      if (!answer_.location.empty()) res.set_header("Location", answer_.location);
      if (!answer_.body.empty()) res.set_content(answer_.body, "application/json");
    });
    srv_.Start();
    ucs_ = std::make_shared<UserConfigService>(DefaultUserConfig(srv_.Url(""), "cid"), nullptr,
                                               dir_ / "c.json");
    sessions_ = std::make_shared<SessionService>(ucs_);
    sessions_->Load(Context::Background());
  }
  void Set(Answer a) {
    std::lock_guard lk(mu_);
    answer_ = std::move(a);
  }
  std::vector<std::string> Paths() {
    std::lock_guard lk(mu_);
    return paths_;
  }

  ormelvik::testing::LoopbackServer srv_;
  ormelvik::testing::TempDir dir_;
  std::shared_ptr<UserConfigService> ucs_;
  std::shared_ptr<SessionService> sessions_;
  std::mutex mu_;
  Answer answer_{200, "", ""};
  std::vector<std::string> paths_, accepts_;
};

TEST_F(UserServiceTest, AnswersBecomeTheUserTheMigrationOrAnErrorCarryingTheBody) {
  UserService users(std::make_shared<Provider>(NewCurlHttpClient({.timeout = 10s})), sessions_, ucs_);
  struct Case {
    Answer answer;
    bool ok;
    std::string migratedTo;  // when a migration
    std::string error;       // when another failure
  };
  auto repeat = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::vector<Case> cases = {
      {{200, "", R"({"email":"a@b.c","organization":{"id":3,"name":"N","description":"D"}})"},
       true,
       "",
       ""},
      // An error page of any size: its first KiB, never half a character.
      {{502, "", "x" + repeat("é", 200000)}, false, "", "x" + repeat("é", 511) + "…"},
      {{303, "https://b.example/", ""}, false, "https://b.example", ""},
      {{303, "//https://b.example//", ""}, false, "https://b.example", ""},
      {{303, "", ""}, false, "", "account moved without a new base URL"},
      {{303, "///", ""}, false, "", "account moved without a new base URL"},
      {{302, "/elsewhere", "moved for a while"}, false, "", "moved for a while"},
      {{307, "/elsewhere", ""}, false, "", ""},
      {{401, "", "unauthorized"}, false, "", "unauthorized"},
      {{500, "", ""}, false, "", ""},
      {{200, "", "<html>"}, false, "", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.location + " " +
                 c.answer.body.substr(0, 80));
    Set(c.answer);
    auto user = users.User(Context::Background());
    ASSERT_EQ(user.has_value(), c.ok);
    if (user) {
      EXPECT_EQ(user->Email, "a@b.c");
      EXPECT_EQ(user->Organization.Id, 3);
      EXPECT_EQ(user->Organization.LogoImageName, "");
      continue;
    }
    if (!c.migratedTo.empty()) {
      EXPECT_EQ(user.error().MigratedUrl(), c.migratedTo);
      EXPECT_EQ(user.error().Text(), "Migrated");
    } else {
      EXPECT_FALSE(user.error().MigratedUrl());
      // Only the service's 401 says that nobody is signed in.
      EXPECT_EQ(user.error().Is(ErrorKind::NotSignedIn), c.answer.status == 401);
      if (c.error != "*") {
        EXPECT_EQ(user.error().Text(), c.error);
      }
    }
  }
  for (const auto& p : Paths()) EXPECT_EQ(p, "/api/auth/me") << "a redirect was followed";
  std::lock_guard lk(mu_);
  for (const auto& a : accepts_) EXPECT_EQ(a, "application/json");
}

// One UserService serves all the calls, so each of them has to look up the current session anew.
TEST_F(UserServiceTest, TheQueryGoesToTheCurrentSessionsBaseUrlJoinedAsAPath) {
  UserService users(std::make_shared<Provider>(NewCurlHttpClient({.timeout = 10s})), sessions_, ucs_);
  Set({200, "", R"({"email":"a@b.c"})"});
  ASSERT_TRUE(users.User(Context::Background()));  // no session: the default remote
  // All three spellings must reach "/tenant": in the last one the double slash merges, "."
  // disappears and ".." removes "x".
  for (std::string base : {"/tenant", "/tenant/", "//tenant/./x/.."}) {
    auto s = std::make_shared<model::Session>();
    s->Id = "s";
    s->BaseUrl = srv_.Url("") + base;
    sessions_->SetCurrent(s);
    ASSERT_TRUE(users.User(Context::Background())) << base;
  }
  // The first path comes from the call without a session, the other three from the loop.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/api/auth/me", "/tenant/api/auth/me", "/tenant/api/auth/me",
                                               "/tenant/api/auth/me"}));
  auto broken = std::make_shared<model::Session>();
  broken->BaseUrl = "not a url";
  sessions_->SetCurrent(broken);
  EXPECT_TRUE(users.User(Context::Background()).error().Text().starts_with("parse \"not a url\""));
}

// A service that sends a byte now and then never trips the client's stall
// limit; the query's own limit ends it, on a client without one of its own
// (the signed-in client, which also carries uploads).
TEST_F(UserServiceTest, AnAnswerThatTricklesEndsAtTheQuerysLimit) {
  // Outlives the server, whose threads may still be sending it when the
  // test ends.
  const std::string body = R"({"email":"a@b.c"})";
  ormelvik::testing::LoopbackServer trickling;
  trickling.server().Get("/api/auth/me", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(body.size(), "application/json",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (!SleepFor(trickling.Lifetime(), 100ms)) return false;
                               return sink.write(body.data() + offset, 1);
                             });
  });
  trickling.Start();
  auto s = std::make_shared<model::Session>();
  s->Id = "s";
  s->BaseUrl = trickling.Url("");
  sessions_->SetCurrent(s);
  auto client = NewCurlHttpClient({.stallLimit = 1s});
  struct Case {
    Clock::duration limit;
    bool ok;
  };
  // The whole answer takes about 1.7 s.
  for (const auto& c : std::vector<Case>{{500ms, false}, {20s, true}}) {
    UserService users(std::make_shared<Provider>(client), sessions_, ucs_, c.limit);
    auto user = users.User(Context::Background());
    ASSERT_EQ(user.has_value(), c.ok) << (user ? user->Email : user.error().Text());
    if (user) {
      EXPECT_EQ(user->Email, "a@b.c");
      continue;
    }
    EXPECT_EQ(user.error().Text(),
              "Get \"" + trickling.Url("/api/auth/me") + "\": client timeout of 500 ms exceeded");
  }
}

// A peer that takes the connection and the request and never says a word:
// the kernel completes the handshake of a listening socket that nobody
// accepts from.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(UserServiceTest, AServiceThatStaysSilentEndsTheQueryAtItsLimitAndTheLogSaysWhatWasAwaited) {
  SilentPeer peer;
  ASSERT_NE(peer.Port(), 0);
  auto s = std::make_shared<model::Session>();
  s->Id = "s";
  s->BaseUrl = peer.Url();
  sessions_->SetCurrent(s);
  auto users = std::make_shared<UserService>(std::make_shared<Provider>(NewCurlHttpClient()), sessions_,
                                             ucs_, 300ms);
  std::ostringstream log;
  controller::UserBindings bindings(
      {Context::Background(), nullptr}, users, sessions_,
      std::make_shared<LoggerService>(3, &log, [] { return std::string("T"); }));
  auto user = bindings.UserGet();
  ASSERT_FALSE(user);
  const std::string why = "Get \"" + peer.Url() + "/api/auth/me\": client timeout of 300 ms exceeded";
  EXPECT_EQ(user.error().Text(), why);
  EXPECT_EQ(log.str(), "Ormelvik - T [ERROR : The user query got no answer in time: " + why + "]\n");
}

TEST_F(UserServiceTest, WithoutAClientNothingIsSent) {
  UserService users(std::make_shared<Provider>(nullptr), sessions_, ucs_);
  auto user = users.User(Context::Background());
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().Text(), "nil client from provider");
  EXPECT_TRUE(user.error().Is(ErrorKind::NotSignedIn));
  EXPECT_TRUE(Paths().empty());
}

}  // namespace
}  // namespace ormelvik::service
