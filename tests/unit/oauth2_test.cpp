// test-sanitize: thread
#include "platform/oauth2/oauth2.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "platform/oauth2/oauth2_client.hpp"
#include "support/loopback_server.hpp"

namespace ormelvik::oauth2 {
namespace {

using namespace std::chrono_literals;
using ormelvik::testing::LoopbackServer;

// Only the token URL differs between tests. No client secret is set, which is why the Basic
// credentials seen by the server carry an empty one.
Config TestConfig(const std::string& tokenUrl) {
  Config c;
  c.ClientID = "cid";
  c.endpoint = {"https://auth.example/oauth2/auth", tokenUrl};
  c.RedirectUrl = "http://127.0.0.1:25535/callback";
  c.Scopes = {"email", "profile", "openid", "ov:link:write", "offline_access"};
  return c;
}

TEST(OAuth2Test, AuthorizationUrlHasItsParametersFormEncodedInNameOrder) {
  Config c = TestConfig("https://auth.example/oauth2/token");
  const std::string state = "Ab+/cD==";
  Params options{
      {"code_challenge", "ch-_1"}, {"code_challenge_method", "S256"}, {"access_type", "offline"}};
  EXPECT_EQ(AuthCodeUrl(c, state, options),
            "https://auth.example/oauth2/auth?access_type=offline&client_id=cid&code_challenge=ch-_1"
            "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A25535%2Fcallback"
            "&response_type=code&scope=email+profile+openid+ov%3Alink%3Awrite+offline_access"
            "&state=Ab%2B%2FcD%3D%3D");

  options.emplace_back("audience", "https://app.example");
  c.endpoint.AuthURL = "https://auth.example/authorize?tenant=a b";
  EXPECT_EQ(AuthCodeUrl(c, state, options),
            "https://auth.example/authorize?tenant=a b&access_type=offline"
            "&audience=https%3A%2F%2Fapp.example&client_id=cid&code_challenge=ch-_1"
            "&code_challenge_method=S256&redirect_uri=http%3A%2F%2F127.0.0.1%3A25535%2Fcallback"
            "&response_type=code&scope=email+profile+openid+ov%3Alink%3Awrite+offline_access"
            "&state=Ab%2B%2FcD%3D%3D");
}

TEST(OAuth2Test, FormEncodingEscapesAllButUnreservedCharacters) {
  // A space becomes '+', so a real plus sign has to be escaped as %2B. Escaping works on bytes:
  // the two UTF-8 bytes of é give %C3%A9.
  EXPECT_EQ(QueryEscape("aZ09-_.~ +/=?&%é"), "aZ09-_.~+%2B%2F%3D%3F%26%25%C3%A9");
  // Only names are sorted. Fields with the same name keep the order they were given in, so b=2
  // stays ahead of b=1.
  EXPECT_EQ(EncodeForm({{"b", "2"}, {"a", "1"}, {"b", "1"}, {"c d", "x y"}}), "a=1&b=2&b=1&c+d=x+y");
}

TEST(OAuth2Test, VerifiersAreFreshAndTheirChallengeIsS256) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto v = GenerateVerifier();
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 43u);
    for (char c : *v)
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << *v;
    seen.insert(*v);
  }
  EXPECT_EQ(seen.size(), 20u);
  // Expected value from: printf %s VERIFIER | openssl dgst -sha256 -binary | base64 | tr '+/' '-_' | tr -d
  // =
  EXPECT_EQ(S256Challenge("dBjftJeZ4CVP-mJ92K9qkd6tFxbSBRUy6c4ZbfXGkRuNWH9oXUrX6xqQ5SiHUsY2C0o"),
            "aCom7aQQMU3jPxkxsfv0jahib-DRCdLDWvrhwG-ru5Q");
}

// A token endpoint that records what reached it.
struct TokenServer {
  struct Seen {
    std::string path, authorization, body;
  };
  std::mutex mu;
  std::vector<Seen> seen;
  bool refuseBasic = false;
  // Answer for accepted requests: content type and body.
  std::string answerType = "application/json";
  std::string answer =
      R"({"access_token":"at-new","token_type":"bearer","refresh_token":"rt-new","expires_in":3600})";
  int answerStatus = 200;
  // Last, so the server's threads stop before what its handlers use goes.
  LoopbackServer srv;

  TokenServer() {
    srv.server().Post(R"(/token.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      seen.push_back({req.path, req.get_header_value("Authorization"), req.body});
      if (refuseBasic && req.has_header("Authorization")) {
        res.status = 401;
        res.set_content(R"({"error":"invalid_client","error_description":"secret-words"})",
                        "application/json");
        return;
      }
      res.status = answerStatus;
      res.set_content(answer, answerType.c_str());
    });
    srv.server().Get("/api", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Authorization"), "text/plain");
    });
    srv.Start();
  }
  std::vector<Seen> Seen_() {
    std::lock_guard lk(mu);
    return seen;
  }
  // Changes take the lock: the handlers run on the server's threads.
  void Answer(std::string type, std::string body, int status = 200) {
    std::lock_guard lk(mu);
    answerType = std::move(type);
    answer = std::move(body);
    answerStatus = status;
  }
  void RefuseBasic() {
    std::lock_guard lk(mu);
    refuseBasic = true;
  }
  TokenEndpoint Endpoint(std::shared_ptr<AuthStyleMemory> styles = std::make_shared<AuthStyleMemory>()) {
    return {NewCurlHttpClient({.timeout = 10s}), std::move(styles)};
  }
};

TEST(OAuth2Test, CodeExchangeTriesBasicThenTheFormFieldAndRemembersPerEndpoint) {
  TokenServer ts;
  auto styles = std::make_shared<AuthStyleMemory>();
  const Params extra{{"access_type", "offline"}, {"code_verifier", "v-1"}};
  const std::string form =
      "access_type=offline&code=c%2F1&code_verifier=v-1&grant_type=authorization_code"
      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A25535%2Fcallback";

  // An endpoint that takes Basic: one request, client id and empty secret.
  auto token = Exchange(Context::Background(), ts.Endpoint(styles), TestConfig(ts.srv.Url("/token-a")),
                        "c/1", extra);
  ASSERT_TRUE(token) << token.error().Text();
  EXPECT_EQ(token->AccessToken, "at-new");
  EXPECT_EQ(token->RefreshToken, "rt-new");
  EXPECT_EQ(token->TokenType, "bearer");
  ASSERT_TRUE(token->Expiry);
  EXPECT_NEAR(std::chrono::duration<double>(*token->Expiry - Now()).count(), 3600, 30);
  auto seen = ts.Seen_();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].authorization, "Basic Y2lkOg==");
  EXPECT_EQ(seen[0].body, form);

  // One that refuses it: the same request again with "client_id" in the
  // form, and from then on only that.
  ts.RefuseBasic();
  const std::string other = ts.srv.Url("/token-b");
  for (int round = 0; round < 2; ++round) {
    token = Exchange(Context::Background(), ts.Endpoint(styles), TestConfig(other), "c/1", extra);
    ASSERT_TRUE(token) << token.error().Text();
  }
  seen = ts.Seen_();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].authorization, "Basic Y2lkOg==");
  EXPECT_EQ(seen[2].authorization, "");
  EXPECT_EQ(seen[2].body,
            "access_type=offline&client_id=cid&code=c%2F1&code_verifier=v-1"
            "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A25535%2Fcallback");
  EXPECT_EQ(seen[3].authorization, "") << "the refused style was tried again";

  // The first endpoint is still remembered as taking Basic.
  token = Exchange(Context::Background(), ts.Endpoint(styles), TestConfig(ts.srv.Url("/token-a")), "c/1",
                   extra);
  EXPECT_FALSE(token) << "Basic was refused, and the endpoint is known to take only Basic";
  EXPECT_EQ(ts.Seen_().size(), 5u);
}

TEST(OAuth2Test, TokenAnswersAreReadAsJsonOrFormAndRefusalsKeepTheirDetailOut) {
  struct Case {
    std::string type, body;
    int status;
    bool ok;
    std::string access, refresh;
    bool expires;
    std::string errorText;
  };
  const std::vector<Case> cases = {
      {"application/json", R"({"access_token":"a","expires_in":"60"})", 200, true, "a", "", true, ""},
      {"application/json; charset=utf-8", R"({"access_token":"a","refresh_token":null})", 200, true, "a",
       "", false, ""},
      {"application/x-www-form-urlencoded", "access_token=a%2Bb&refresh_token=r&expires_in=60", 200, true,
       "a+b", "r", true, ""},
      {"text/plain", "access_token=a&token_type=bearer", 200, true, "a", "", false, ""},
      // The first non-empty of a repeated field; nameless fields pass by.
      {"application/x-www-form-urlencoded",
       "&=x&access_token=&access_token=a+b&access_token=c&refresh_token=r%3D", 200, true, "a b",
       "r=", false, ""},
      // A refusal's code: the last "error=" as written, not a bare or an
      // escaped name.
      {"application/x-www-form-urlencoded", "error=invalid_grant&error&err%6Fr=forged", 400, false, "", "",
       false, "oauth2: cannot fetch token: 400 (error \"invalid_grant\")"},
      {"text/plain", "error=a&error=invalid%5Fscope", 401, false, "", "", false,
       "oauth2: cannot fetch token: 401 (error \"invalid_scope\")"},
      {"application/json", R"({"token_type":"bearer"})", 200, false, "", "", false,
       "oauth2: server response missing access_token"},
      {"application/json", "<html>", 200, false, "", "", false, "oauth2: cannot parse json token answer"},
      {"application/json", R"({"error":"invalid_grant","error_description":"code c-123 is used"})", 400,
       false, "", "", false, "oauth2: cannot fetch token: 400 (error \"invalid_grant\")"},
      {"text/html", "<p>code c-123</p>", 502, false, "", "", false, "oauth2: cannot fetch token: 502"},
      // Tokens are printable ASCII: any other byte would not come back
      // from the stored token as it went in, and CR LF would add a header
      // to every request.
      {"application/x-www-form-urlencoded", "access_token=a%FFb", 200, false, "", "", false,
       "oauth2: server response has a malformed access_token"},
      {"application/x-www-form-urlencoded", "access_token=a&refresh_token=r%0D%0AX-Forged:%201", 200, false,
       "", "", false, "oauth2: server response has a malformed refresh_token"},
      {"application/json", R"({"access_token":"a","token_type":"bearer\u0007"})", 200, false, "", "", false,
       "oauth2: server response has a malformed token_type"},
      {"application/json", R"({"access_token":"caf\u00e9"})", 200, false, "", "", false,
       "oauth2: server response has a malformed access_token"},
      {"application/json", R"({"access_token":"a b~!"})", 200, true, "a b~!", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TokenServer ts;
    ts.Answer(c.type, c.body, c.status);
    auto token =
        Exchange(Context::Background(), ts.Endpoint(), TestConfig(ts.srv.Url("/token")), "c-123", {});
    ASSERT_EQ(token.has_value(), c.ok) << (token ? "" : token.error().Text());
    if (token) {
      EXPECT_EQ(token->AccessToken, c.access);
      EXPECT_EQ(token->RefreshToken, c.refresh);
      EXPECT_EQ(token->Expiry.has_value(), c.expires);
      EXPECT_EQ(ts.Seen_().size(), 1u);
    } else {
      EXPECT_EQ(token.error().Text(), c.errorText);
      // A refusal is tried once more in the other style.
      EXPECT_EQ(ts.Seen_().size(), 2u);
    }
  }
}

// Lifetimes no clock holds, in every form an answer can give them: cut to
// a year, never wrapped into "no expiry" or "expired long ago" (and no
// signed overflow or float cast out of range on the way, under UBSan).
TEST(OAuth2Test, ExpiresInIsReadWithinASaneRange) {
  enum Want { None, Expired, Hour, Year };
  struct Case {
    std::string type, body;
    Want want;
  };
  const std::string json = "application/json", form = "application/x-www-form-urlencoded";
  const std::vector<Case> cases = {
      {json, R"({"access_token":"a","expires_in":"99999999999"})", Year},
      {json, R"({"access_token":"a","expires_in":"123456789012345678901234567890"})", Year},
      {json, R"({"access_token":"a","expires_in":99999999999})", Year},
      {json, R"({"access_token":"a","expires_in":9223372036854775807})", Year},
      {json, R"({"access_token":"a","expires_in":18446744073709551615})", Year},
      {json, R"({"access_token":"a","expires_in":1e300})", Year},
      {json, R"({"access_token":"a","expires_in":3600.9})", Hour},
      {json, R"({"access_token":"a","expires_in":3600})", Hour},
      {json, R"({"access_token":"a","expires_in":0})", None},
      {json, R"({"access_token":"a","expires_in":-5})", Expired},
      {json, R"({"access_token":"a","expires_in":-9223372036854775808})", Expired},
      {json, R"({"access_token":"a","expires_in":-1e300})", Expired},
      {form, "access_token=a&expires_in=99999999999", Year},
      {form, "access_token=a&expires_in=3600", Hour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TokenServer ts;
    ts.Answer(c.type, c.body);
    const TimePoint before = Now();
    auto token = Exchange(Context::Background(), ts.Endpoint(), TestConfig(ts.srv.Url("/token")), "c", {});
    const TimePoint after = Now();
    ASSERT_TRUE(token) << token.error().Text();
    if (c.want == None) {
      EXPECT_FALSE(token->Expiry);
      EXPECT_TRUE(token->Valid(after));
      continue;
    }
    ASSERT_TRUE(token->Expiry);
    // A year: the longest lifetime taken from an answer.
    const auto life = c.want == Year   ? std::chrono::seconds(std::chrono::days(365))
                      : c.want == Hour ? std::chrono::seconds(3600)
                                       : std::chrono::seconds(0);
    EXPECT_GE(*token->Expiry, before + life);
    EXPECT_LE(*token->Expiry, after + life);
    EXPECT_EQ(token->Valid(after), c.want != Expired);
  }
}

// The token endpoint answers 307 towards a second server that would hand
// out a token: neither the code exchange nor a renewal goes there, and the
// answer is no token.
TEST(OAuth2Test, TokenRequestsNeverFollowARedirect) {
  // Declared first because the other server's handler refers to it, so it is destroyed only after
  // that server.
  TokenServer elsewhere;
  LoopbackServer endpoint;
  // A 307 asks the client to repeat the same method and body, so following it would hand the code
  // or the refresh token to the other server.
  endpoint.server().Post("/token", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.srv.Url("/token"), 307);
  });
  endpoint.Start();
  const std::string url = endpoint.Url("/token");

  // The endpoint object only brings an HTTP client and a style memory. The address comes from the
  // configuration, so this request goes to the redirecting server.
  auto exchanged = Exchange(Context::Background(), elsewhere.Endpoint(), TestConfig(url), "code-1",
                            {{"code_verifier", "v-1"}});
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(exchanged.error().Text(), "oauth2: token endpoint answered 307 to \"" +
                                          elsewhere.srv.Url("/token") +
                                          "\"; token requests do not follow redirects");

  // The token ran out a second ago, so Do has to renew it before it can send anything, and that
  // renewal meets the redirect.
  TokenClient client(Context::Background(), TestConfig(url), Token{"at-1", "", "rt-1", Now() - 1s},
                     NewCurlHttpClient(), elsewhere.Endpoint(), nullptr);
  HttpRequest req;
  req.url = elsewhere.srv.Url("/api");
  auto res = client.Do(Context::Background(), req);
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().Text().find("token requests do not follow redirects"), std::string::npos)
      << res.error().Text();
  // The message is built only when the check fails, and then there is a first element to read.
  EXPECT_TRUE(elsewhere.Seen_().empty()) << "a form was replayed to " << elsewhere.Seen_()[0].body;
}

// Only an answer that holds no token is worth the other client-authentication
// style: a redirect is no answer, and posting the code a second time would
// hand it out once more.
TEST(OAuth2Test, AnEndpointThatGaveNoAnswerIsNotAskedAgainInTheOtherStyle) {
  std::atomic<int> posts{0};
  LoopbackServer endpoint;
  endpoint.server().Post("/token", [&](const httplib::Request&, httplib::Response& res) {
    ++posts;
    res.set_redirect("https://elsewhere.example/token", 302);
  });
  endpoint.Start();
  const std::string url = endpoint.Url("/token");
  auto styles = std::make_shared<AuthStyleMemory>();
  TokenEndpoint te{NewCurlHttpClient({.timeout = 10s}), styles};

  auto exchanged =
      Exchange(Context::Background(), te, TestConfig(url), "code-1", {{"code_verifier", "v-1"}});
  ASSERT_FALSE(exchanged);
  EXPECT_EQ(posts.load(), 1);
  EXPECT_FALSE(styles->Lookup(url)) << "a style was remembered for an endpoint that never answered";
}

// The three addresses cover plain http to another host, a different scheme even on the loopback
// address, and no scheme at all.
TEST(OAuth2Test, TokenEndpointsOutsideHttpsAreNeverContacted) {
  auto styles = std::make_shared<AuthStyleMemory>();
  // The short timeout limits the wait if one of these addresses were contacted after all.
  TokenEndpoint endpoint{NewCurlHttpClient({.timeout = 1s}), styles};
  for (std::string url : {"http://auth.example/oauth2/token", "ftp://127.0.0.1/token", "auth.example"}) {
    auto token = Exchange(Context::Background(), endpoint, TestConfig(url), "c", {});
    ASSERT_FALSE(token) << url;
    EXPECT_TRUE(token.error().Text().starts_with("token endpoint")) << token.error().Text();
  }
}

TEST(OAuth2Test, ClientSendsTheTokenAndRenewsItOnceWhenExpired) {
  TokenServer ts;
  ts.Answer("application/json",
            R"({"access_token":"at-2","token_type":"Bearer","refresh_token":"rt-2","expires_in":3600})");
  // Guards renewed, because the client calls back on whichever caller's thread does the renewal.
  std::mutex mu;
  std::vector<Token> renewed;
  // Already expired, so that all four callers find the token unusable when they start.
  Token expired{"at-1", "bearer", "rt-1", Now() - 1s};
  auto client = std::make_shared<TokenClient>(Context::Background(), TestConfig(ts.srv.Url("/token-renew")),
                                              expired, NewCurlHttpClient({.timeout = 10s}), ts.Endpoint(),
                                              [&](const Token& t) {
                                                std::lock_guard lk(mu);
                                                renewed.push_back(t);
                                              });
  // Several requests at once share one renewal.
  std::vector<std::thread> callers;
  std::atomic<int> withNewToken = 0;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      HttpRequest req;
      req.url = ts.srv.Url("/api");
      // A caller's own Authorization header, in any letter case, has to give way to the token. The
      // echoed body shows which of the two was sent.
      req.headers = {{"authorization", "Basic forged"}};
      auto res = client->Do(Context::Background(), req);
      // A failed request is just not counted, so the total checked after the joins also covers
      // failures.
      if (res && res->body == "Bearer at-2") ++withNewToken;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(withNewToken.load(), 4);
  auto seen = ts.Seen_();
  ASSERT_EQ(seen.size(), 1u) << "more than one renewal";
  EXPECT_EQ(seen[0].path, "/token-renew");
  // There is no client_id in the form because the server accepted Basic on the first try.
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&refresh_token=rt-1");
  // The answer brought a new refresh token, so the old rt-1 must not be used again.
  EXPECT_EQ(client->CurrentToken().RefreshToken, "rt-2");
  std::lock_guard lk(mu);
  // The callback is how the owner learns of a new token. It has to run once for the one renewal,
  // with the new refresh token included.
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0].AccessToken, "at-2");
  EXPECT_EQ(renewed[0].RefreshToken, "rt-2");
}

TEST(OAuth2Test, ARenewalWithoutRefreshTokenKeepsTheOldOne) {
  TokenServer ts;
  ts.Answer("application/json", R"({"access_token":"at-2","expires_in":3600})");
  TokenClient client(Context::Background(), TestConfig(ts.srv.Url("/token")),
                     Token{"at-1", "", "rt-1", Now()}, NewCurlHttpClient({.timeout = 10s}), ts.Endpoint(),
                     nullptr);
  HttpRequest req;
  req.url = ts.srv.Url("/api");
  auto res = client.Do(Context::Background(), req);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->body, "Bearer at-2");
  EXPECT_EQ(client.CurrentToken().RefreshToken, "rt-1");
}

TEST(OAuth2Test, ClientFailsWithoutSendingWhenItCannotUseItsToken) {
  TokenServer ts;
  ts.Answer("application/json", R"({"error":"invalid_grant"})", 400);
  struct Case {
    Token token;
    std::string url;
    std::string error;
    std::size_t tokenRequests;
  };
  const std::vector<Case> cases = {
      {Token{}, ts.srv.Url("/api"), "oauth2: token expired and refresh token is not set", 0},
      {Token{"at", "", "", Now() - 1s}, ts.srv.Url("/api"),
       "oauth2: token expired and refresh token is not set", 0},
      {Token{"at", "", "rt", Now() - 1s}, ts.srv.Url("/api"),
       "oauth2: cannot fetch token: 400 (error \"invalid_grant\")", 2},
      {Token{"at", "", "", std::nullopt}, "http://app.example/api",
       "refusing to send the token: request URL must use https", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.error);
    const std::size_t before = ts.Seen_().size();
    TokenClient client(Context::Background(), TestConfig(ts.srv.Url("/token")), c.token,
                       NewCurlHttpClient({.timeout = 10s}), ts.Endpoint(), nullptr);
    HttpRequest req;
    req.url = c.url;
    auto res = client.Do(Context::Background(), req);
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().Text().starts_with(c.error)) << res.error().Text();
    EXPECT_EQ(ts.Seen_().size() - before, c.tokenRequests);
  }
}

}  // namespace
}  // namespace ormelvik::oauth2
