#include "support/fake_authorization_service.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "platform/oauth2/oauth2.hpp"

namespace ormelvik::testing {

namespace {

// Our own S256, so that the client's is checked against something else.
std::string S256(const std::string& verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &n, EVP_sha256(), nullptr);
  unsigned char b64[128];
  // A SHA-256 digest of 32 bytes gives 44 Base64 characters, the last one '=', plus a closing NUL,
  // which len leaves out.
  int len = EVP_EncodeBlock(b64, digest, static_cast<int>(n));
  std::string out(reinterpret_cast<char*>(b64), static_cast<std::size_t>(len));
  // PKCE uses the URL form of Base64: two characters differ and the padding goes, which leaves 43
  // of the 44.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Decodes form text: "a%2Fb+c" becomes "a/b c". A '%' with fewer than two characters after it is
// kept as it stands.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out += ' ';
    else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else out += s[i];
  }
  return out;
}

// Keeps the order and any repeated names. Splitting comes before decoding, so an escaped '&' or
// '=' stays inside its value: "a=1%262&b" gives ("a", "1&2") and ("b", "").
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    auto amp = text.find('&');
    auto pair = text.substr(0, amp);
    auto eq = pair.find('=');
    out.emplace_back(Unescape(pair.substr(0, eq)),
                     eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1)));
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
  }
  return out;
}

void Json(httplib::Response& res, int status, const nlohmann::json& j) {
  res.status = status;
  res.set_content(j.dump(), "application/json");
}

}  // namespace

FakeAuthorizationService::FakeAuthorizationService() {
  auto& s = srv_.server();
  s.Get(R"((/[a-z]*)?/oauth2/auth)", [this](const httplib::Request& req, httplib::Response& res) {
    Authorize(req.matches[1], req, res);
  });
  s.Post(R"((/[a-z]*)?/oauth2/token)", [this](const httplib::Request& req, httplib::Response& res) {
    IssueToken(req.matches[1], req, res);
  });
  s.Get(R"((/[a-z]*)?/api/auth/me)",
        [this](const httplib::Request& req, httplib::Response& res) { Me(req.matches[1], req, res); });
  srv_.Start();
}

FakeAuthorizationService::~FakeAuthorizationService() {
  srv_.Stop();
  // The server library's threads are invisible to ThreadSanitizer; taking
  // the lock once more orders their last writes before the members go.
  std::lock_guard lk(mu_);
}

std::string FakeAuthorizationService::BaseUrl(const std::string& prefix) const {
  return "http://127.0.0.1:" + std::to_string(srv_.port()) + prefix;
}

void FakeAuthorizationService::SetAccount(const std::string& prefix, std::string email,
                                          std::string organization) {
  std::lock_guard lk(mu_);
  accounts_[prefix].email = std::move(email);
  accounts_[prefix].organization = std::move(organization);
}

// An empty location takes the move back. While one is set it wins over Fail, since Me looks at it
// first.
void FakeAuthorizationService::Move(const std::string& prefix, std::string location) {
  std::lock_guard lk(mu_);
  accounts_[prefix].location = std::move(location);
}

void FakeAuthorizationService::Fail(const std::string& prefix, int status, std::string body) {
  std::lock_guard lk(mu_);
  accounts_[prefix].failStatus = status;
  accounts_[prefix].failBody = std::move(body);
}

// Nothing turns this off again; a client then has to leave out the Authorization header and send
// client_id in the form.
void FakeAuthorizationService::RefuseBasicAuth() {
  std::lock_guard lk(mu_);
  refuseBasic_ = true;
}

void FakeAuthorizationService::SetExpiresIn(int seconds) {
  std::lock_guard lk(mu_);
  expiresIn_ = seconds;
}

std::vector<FakeAuthorizationService::AuthorizationRequest>
FakeAuthorizationService::AuthorizationRequests() const {
  std::lock_guard lk(mu_);
  return authorizations_;
}

std::vector<FakeAuthorizationService::TokenRequest> FakeAuthorizationService::TokenRequests() const {
  std::lock_guard lk(mu_);
  return tokenRequests_;
}

std::vector<std::string> FakeAuthorizationService::Secrets() const {
  std::lock_guard lk(mu_);
  return secrets_;
}

bool FakeAuthorizationService::RefreshTokenValid(const std::string& refreshToken) const {
  std::lock_guard lk(mu_);
  return refreshTokens_.count(refreshToken) > 0;
}

void FakeAuthorizationService::Authorize(const std::string& prefix, const httplib::Request& req,
                                         httplib::Response& res) {
  std::lock_guard lk(mu_);
  AuthorizationRequest seen{prefix, req.target.substr(req.target.find('?') + 1), {}};
  seen.params = ParseForm(seen.rawQuery);
  // Recorded before the checks, so that refused requests show up too.
  authorizations_.push_back(seen);
  auto param = [&](const std::string& name) {
    for (const auto& [k, v] : seen.params)
      if (k == name) return v;
    return std::string();
  };
  if (param("response_type") != "code" || param("code_challenge_method") != "S256" ||
      param("code_challenge").empty() || param("redirect_uri").empty()) {
    res.status = 400;
    res.set_content("bad authorization request", "text/plain");
    return;
  }
  // Codes and token pairs draw on one counter, so no number comes twice: a first code at "/b" is
  // "code-1-/b" and the pair bought with it "at-2/b" and "rt-2/b".
  const std::string code = "code-" + std::to_string(++issued_) + "-" + prefix;
  codes_[code] = Code{prefix, param("code_challenge"), param("redirect_uri")};
  secrets_.push_back(code);
  const std::string location = param("redirect_uri") + "?code=" + oauth2::QueryEscape(code) +
                               "&state=" + oauth2::QueryEscape(param("state"));
  res.status = 302;
  res.set_header("Location", location);
  // The test browser's HTTP library hands out Location headers decoded;
  // the body keeps the URL as sent.
  res.set_content(location, "text/plain");
}

std::string FakeAuthorizationService::IssuePairLocked(const std::string& prefix) {
  const std::string n = std::to_string(++issued_);
  const std::string access = "at-" + n + prefix, refresh = "rt-" + n + prefix;
  // Nothing removes an access token: expires_in is only announced, and an older token still passes
  // Me after a refresh.
  accessTokens_[access] = prefix;
  refreshTokens_[refresh] = prefix;
  secrets_.push_back(access);
  secrets_.push_back(refresh);
  nlohmann::json j = {{"access_token", access}, {"token_type", "bearer"}, {"refresh_token", refresh}};
  if (expiresIn_ > 0) j["expires_in"] = expiresIn_;
  return j.dump();
}

void FakeAuthorizationService::IssueToken(const std::string& prefix, const httplib::Request& req,
                                          httplib::Response& res) {
  std::lock_guard lk(mu_);
  TokenRequest seen{prefix, req.get_header_value("Authorization"), {}, 0};
  for (const auto& [k, v] : ParseForm(req.body)) seen.form[k] = v;
  auto answer = [&](int status, const std::string& body) {
    seen.status = status;
    tokenRequests_.push_back(seen);
    res.status = status;
    res.set_content(body, "application/json");
  };
  const std::string basic = "Basic Y2lkOg==";  // "cid:" (the tests' client id, empty secret)
  if (!seen.authorization.empty()) {
    if (refuseBasic_ || seen.authorization != basic) return answer(401, R"({"error":"invalid_client"})");
  } else if (seen.form["client_id"] != "cid") {
    return answer(401, R"({"error":"invalid_client"})");
  }
  if (seen.form["grant_type"] == "authorization_code") {
    secrets_.push_back(seen.form["code_verifier"]);
    auto it = codes_.find(seen.form["code"]);
    if (it == codes_.end() || it->second.prefix != prefix ||
        it->second.redirectUri != seen.form["redirect_uri"] ||
        S256(seen.form["code_verifier"]) != it->second.challenge)
      return answer(400, R"({"error":"invalid_grant"})");
    codes_.erase(it);
    return answer(200, IssuePairLocked(prefix));
  }
  if (seen.form["grant_type"] == "refresh_token") {
    auto it = refreshTokens_.find(seen.form["refresh_token"]);
    if (it == refreshTokens_.end() || it->second != prefix)
      return answer(400, R"({"error":"invalid_grant"})");
    refreshTokens_.erase(it);  // rotation: a refresh token works once
    return answer(200, IssuePairLocked(prefix));
  }
  answer(400, R"({"error":"unsupported_grant_type"})");
}

void FakeAuthorizationService::Me(const std::string& prefix, const httplib::Request& req,
                                  httplib::Response& res) {
  std::lock_guard lk(mu_);
  const std::string auth = req.get_header_value("Authorization");
  auto it = auth.starts_with("Bearer ") ? accessTokens_.find(auth.substr(7)) : accessTokens_.end();
  if (it == accessTokens_.end() || it->second != prefix ||
      req.get_header_value("Accept") != "application/json") {
    res.status = 401;
    res.set_content("unauthorized", "text/plain");
    return;
  }
  const Account& account = accounts_[prefix];
  if (!account.location.empty()) {
    res.status = 303;
    res.set_header("Location", account.location);
    return;
  }
  if (account.failStatus) {
    res.status = account.failStatus;
    res.set_content(account.failBody, "text/plain");
    return;
  }
  Json(
      res, 200,
      {{"email", account.email},
       {"organization",
        {{"id", 7}, {"name", account.organization}, {"description", "d"}, {"logoImageName", "logo.png"}}}});
}

}  // namespace ormelvik::testing
