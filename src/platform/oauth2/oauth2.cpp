#include "platform/oauth2/oauth2.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

#include <nlohmann/json.hpp>

#include "core/ascii_case.hpp"
#include "core/try.hpp"
#include "platform/base64.hpp"
#include "platform/http/form_encoding.hpp"
#include "platform/http/url.hpp"
#include "platform/secure_random.hpp"
#include "platform/sha256.hpp"

namespace ormelvik::oauth2 {

namespace {

bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

std::string ContentTypeBase(const HttpResponse& res) {
  std::string ct = res.Header("Content-Type").value_or("");
  ct = ct.substr(0, ct.find(';'));
  ct.erase(std::remove_if(ct.begin(), ct.end(), [](unsigned char c) { return std::isspace(c); }), ct.end());
  return ToLowerAscii(ct);
}

// The "error" code of a refusal (RFC 6749 section 5.2), when it is a plain
// identifier. Never the rest of the body: it is not ours to log.
std::string ErrorCode(const HttpResponse& res) {
  std::string code;
  if (ContentTypeBase(res) == "application/x-www-form-urlencoded" || ContentTypeBase(res) == "text/plain") {
    // The name as written: an escaped name or a bare "error" is no code.
    for (const FormField& field : SplitForm(res.body))
      if (field.name == "error" && field.hasValue) code = FormDecode(field.value);
  } else {
    auto j = nlohmann::json::parse(res.body, nullptr, false);
    if (j.is_object() && j.contains("error") && j["error"].is_string())
      code = j["error"].get<std::string>();
  }
  static const std::regex kPlain("[A-Za-z0-9_.-]{1,64}");
  return std::regex_match(code, kPlain) ? code : "";
}

// Whole seconds from a text of decimal digits, as large as it is: any
// length saturates at kMaxExpiresIn. Nothing for other texts.
std::optional<std::int64_t> SecondsFromDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const std::int64_t max = kMaxExpiresIn.count();
  std::int64_t v = 0;
  for (unsigned char c : s) {
    if (!std::isdigit(c)) return std::nullopt;
    v = std::min(max, v * 10 + (c - '0'));
  }
  return v;
}

// "expires_in" in seconds, within [-1, kMaxExpiresIn]: negative values all
// read as -1 (already expired), fractions are cut.
Result<std::int64_t> ExpiresIn(const nlohmann::json& v) {
  const std::int64_t max = kMaxExpiresIn.count();
  if (v.is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), max));
  if (v.is_number_integer()) return std::clamp<std::int64_t>(v.get<std::int64_t>(), -1, max);
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d < 0) return -1;
    if (!(d < static_cast<double>(max))) return max;  // NaN too
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    if (auto secs = SecondsFromDigits(v.get_ref<const std::string&>())) return *secs;
  }
  return Fail("oauth2: cannot parse json: expires_in is not a number");
}

// Nothing for 0 (no expiry); `now` for an expired one.
std::optional<TimePoint> ExpiryAfter(TimePoint now, std::int64_t expiresIn) {
  if (expiresIn == 0) return std::nullopt;
  if (expiresIn < 0) return now;
  // `now` comes from the clock; still, never past what a TimePoint holds.
  const auto span = std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(expiresIn));
  if (now > TimePoint::max() - span) return TimePoint::max();
  return now + span;
}

// The first of the token's texts to hold a byte outside printable ASCII,
// which RFC 6749 (appendix A) allows none of them: such a byte would change
// on its way through the stored token (JSON, UTF-8 only) or, as CR or LF,
// end the Authorization header early. Nothing when all are sound.
const char* MalformedField(const Token& t) {
  auto printable = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7e; });
  };
  if (!printable(t.AccessToken)) return "access_token";
  if (!printable(t.TokenType)) return "token_type";
  if (!printable(t.RefreshToken)) return "refresh_token";
  return nullptr;
}

}  // namespace

// Every failure here is an answer that the endpoint gave but that is no
// token: refused, unreadable or without access token. Such an answer is
// worth a second try in the other client-authentication style; a failure
// to get an answer at all is not.
Result<Token> ParseTokenAnswer(const HttpResponse& res, TimePoint now) {
  if (res.status < 200 || res.status > 299) {
    std::string text = "oauth2: cannot fetch token: " + std::to_string(res.status);
    if (auto code = ErrorCode(res); !code.empty()) text += " (error \"" + code + "\")";
    // The endpoint refuses the grant (an expired or revoked refresh token):
    // no token will come from it; a failing endpoint (5xx) may recover.
    if (res.status >= 400 && res.status < 500) return std::unexpected(Error::NotSignedIn(text));
    return Fail(text);
  }
  Token t;
  std::int64_t expiresIn = 0;
  const std::string ct = ContentTypeBase(res);
  if (ct == "application/x-www-form-urlencoded" || ct == "text/plain") {
    for (const auto& [key, value] : ParseQuery(res.body)) {
      if (key == "access_token" && t.AccessToken.empty()) t.AccessToken = value;
      else if (key == "token_type" && t.TokenType.empty()) t.TokenType = value;
      else if (key == "refresh_token" && t.RefreshToken.empty()) t.RefreshToken = value;
      else if (key == "expires_in" && !value.empty()) {
        auto secs = SecondsFromDigits(value);
        if (!secs) return Fail("oauth2: cannot parse token answer: expires_in is not a number");
        expiresIn = *secs;
      }
    }
  } else {
    auto j = nlohmann::json::parse(res.body, nullptr, false);
    if (!j.is_object()) return Fail("oauth2: cannot parse json token answer");
    auto text = [&](const char* key, std::string& into) -> bool {
      if (!j.contains(key) || j[key].is_null()) return true;
      if (!j[key].is_string()) return false;
      into = j[key].get<std::string>();
      return true;
    };
    if (!text("access_token", t.AccessToken) || !text("token_type", t.TokenType) ||
        !text("refresh_token", t.RefreshToken))
      return Fail("oauth2: cannot parse json token answer: a field is not a string");
    if (j.contains("expires_in") && !j["expires_in"].is_null()) {
      auto e = ExpiresIn(j["expires_in"]);
      ORMELVIK_TRY(e);
      expiresIn = *e;
    }
  }
  if (t.AccessToken.empty()) return Fail("oauth2: server response missing access_token");
  if (const char* field = MalformedField(t))
    return Fail(std::string("oauth2: server response has a malformed ") + field);
  t.Expiry = ExpiryAfter(now, expiresIn);
  return t;
}

namespace {

Result<Token> RetrieveToken(const ContextPtr& ctx, const TokenEndpoint& endpoint, const Config& config,
                            const Params& form) {
  const std::string& url = config.endpoint.TokenURL;
  ORMELVIK_TRY(RequireSecureUrl(url, "token endpoint"));
  if (!endpoint.http) return Fail("oauth2: no http client for the token endpoint");

  // The endpoint's answer, whatever it says; an error only when none came
  // that could hold a token.
  auto post = [&](AuthStyle style) -> Result<HttpResponse> {
    Params params = form;
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.headers.emplace_back("Accept", "application/json");
    if (style == AuthStyle::InParams) {
      if (!config.ClientID.empty()) params.emplace_back("client_id", config.ClientID);
      if (!config.ClientSecret.empty()) params.emplace_back("client_secret", config.ClientSecret);
    } else {
      std::string credentials = QueryEscape(config.ClientID) + ":" + QueryEscape(config.ClientSecret);
      req.headers.emplace_back("Authorization", "Basic " + Base64StdEncode(credentials));
    }
    req.bodyText = EncodeForm(std::move(params));
    req.noRedirects = true;
    auto res = endpoint.http->Do(ctx, req);
    ORMELVIK_TRY_WRAP(res, "oauth2: token request failed");
    if (res->status >= 300 && res->status <= 399)
      return Fail("oauth2: token endpoint answered " + std::to_string(res->status) +
                  (res->Header("Location") ? " to \"" + *res->Header("Location") + "\"" : std::string()) +
                  "; token requests do not follow redirects");
    return res;
  };

  std::optional<AuthStyle> known = endpoint.styles ? endpoint.styles->Lookup(url) : std::nullopt;
  AuthStyle style = known.value_or(AuthStyle::InHeader);
  auto res = post(style);
  ORMELVIK_TRY(res);
  auto token = ParseTokenAnswer(*res, Now());
  if (!token && !known) {
    style = AuthStyle::InParams;
    res = post(style);
    ORMELVIK_TRY(res);
    token = ParseTokenAnswer(*res, Now());
  }
  ORMELVIK_TRY(token);
  if (!known && endpoint.styles) endpoint.styles->Remember(url, style);
  return token;
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string EncodeForm(Params params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const Param& a, const Param& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

Result<std::string> GenerateVerifier() {
  auto bytes = SecureRandomBytes(32);
  ORMELVIK_TRY(bytes);
  return Base64UrlEncode(*bytes);
}

std::string S256Challenge(std::string_view verifier) { return Base64UrlEncode(Sha256Bytes(verifier)); }

std::string AuthCodeUrl(const Config& config, std::string_view state, const Params& extra) {
  Params v{{"response_type", "code"}, {"client_id", config.ClientID}};
  if (!config.RedirectUrl.empty()) v.emplace_back("redirect_uri", config.RedirectUrl);
  if (!config.Scopes.empty()) {
    std::string scope;
    for (const auto& s : config.Scopes) scope += (scope.empty() ? "" : " ") + s;
    v.emplace_back("scope", scope);
  }
  if (!state.empty()) v.emplace_back("state", std::string(state));
  // A later value of a name replaces the earlier one.
  for (const auto& p : extra) {
    auto it = std::find_if(v.begin(), v.end(), [&](const Param& q) { return q.first == p.first; });
    if (it != v.end()) it->second = p.second;
    else v.push_back(p);
  }
  const std::string& base = config.endpoint.AuthURL;
  return base + (base.find('?') != std::string::npos ? "&" : "?") + EncodeForm(std::move(v));
}

std::optional<AuthStyle> AuthStyleMemory::Lookup(const std::string& tokenUrl) const {
  std::lock_guard lk(mu_);
  auto it = styles_.find(tokenUrl);
  if (it == styles_.end()) return std::nullopt;
  return it->second;
}

void AuthStyleMemory::Remember(const std::string& tokenUrl, AuthStyle style) {
  std::lock_guard lk(mu_);
  styles_[tokenUrl] = style;
}

Result<Token> Exchange(const ContextPtr& ctx, const TokenEndpoint& endpoint, const Config& config,
                       std::string_view code, const Params& extra) {
  Params form{{"grant_type", "authorization_code"}, {"code", std::string(code)}};
  if (!config.RedirectUrl.empty()) form.emplace_back("redirect_uri", config.RedirectUrl);
  for (const auto& p : extra) form.push_back(p);
  return RetrieveToken(ctx, endpoint, config, form);
}

Result<Token> Refresh(const ContextPtr& ctx, const TokenEndpoint& endpoint, const Config& config,
                      std::string_view refreshToken) {
  Params form{{"grant_type", "refresh_token"}, {"refresh_token", std::string(refreshToken)}};
  auto token = RetrieveToken(ctx, endpoint, config, form);
  if (token && token->RefreshToken.empty()) token->RefreshToken = std::string(refreshToken);
  return token;
}

}  // namespace ormelvik::oauth2
