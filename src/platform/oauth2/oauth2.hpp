#pragma once
// Our small OAuth2 client layer (RFC 6749 authorization-code grant with RFC
// 7636 PKCE, for a public client): the authorization URL, the verifier and
// its S256 challenge, and the token requests (code exchange and renewal).
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "platform/http/http_client.hpp"
#include "platform/oauth2/oauth2_token.hpp"

namespace ormelvik::oauth2 {

struct Endpoint {
  std::string AuthURL;
  std::string TokenURL;
};

struct Config {
  std::string ClientID;
  std::string ClientSecret;  // empty for a public client
  Endpoint endpoint;
  std::string RedirectUrl;
  std::vector<std::string> Scopes;
};

using Param = std::pair<std::string, std::string>;
using Params = std::vector<Param>;

// Percent-encoding of a query component: letters, digits and "-_.~" stay,
// a space becomes "+", every other byte "%XX".
std::string QueryEscape(std::string_view text);
// name=value pairs joined by "&", sorted by name (pairs of one name keep
// their order), each side query-escaped.
std::string EncodeForm(Params params);

// A fresh PKCE verifier: 32 random bytes, URL-safe Base64 without padding
// (43 characters).
Result<std::string> GenerateVerifier();
// URL-safe unpadded Base64 of the SHA-256 digest of the verifier's text.
std::string S256Challenge(std::string_view verifier);

// The authorization endpoint with response_type, client_id, redirect_uri,
// scope (joined by spaces), state and the extra parameters, form-encoded in
// name order; "&" instead of "?" when the endpoint already has a query.
std::string AuthCodeUrl(const Config& config, std::string_view state, const Params& extra);

// How a token endpoint wants the client to identify itself. Unknown
// endpoints are tried with HTTP Basic first and, when they refuse it, with
// "client_id" as a form field; the way that worked is remembered per
// endpoint URL.
enum class AuthStyle { InHeader, InParams };

class AuthStyleMemory {
 public:
  std::optional<AuthStyle> Lookup(const std::string& tokenUrl) const;
  void Remember(const std::string& tokenUrl, AuthStyle style);

 private:
  mutable std::mutex mu_;
  std::map<std::string, AuthStyle> styles_;
};

// Everything a token request needs besides its parameters.
struct TokenEndpoint {
  std::shared_ptr<HttpClient> http;
  std::shared_ptr<AuthStyleMemory> styles;
};

// The longest lifetime taken from a token answer's "expires_in": longer ones,
// up to numbers no clock holds, are read as this.
inline constexpr std::chrono::seconds kMaxExpiresIn{std::chrono::days(365)};

// Reads a token endpoint's answer received at `now`: a 2xx answer as JSON,
// or form-encoded when its type says so; any other status is a refusal whose
// text carries the status and at most the "error" code of the body.
// "expires_in" is read as a whole number of seconds from 0 to
// kMaxExpiresIn: 0 or absent for a token without expiry, a negative one
// for a token that has already expired.
Result<Token> ParseTokenAnswer(const HttpResponse& res, TimePoint now);

// Exchanges an authorization code ("grant_type" = "authorization_code",
// "code", "redirect_uri" and the extra parameters). Token requests never
// follow a redirect: the form carries the code, the verifier or the refresh
// token, which must reach the endpoint named and no other. A 3xx fails.
Result<Token> Exchange(const ContextPtr& ctx, const TokenEndpoint& endpoint, const Config& config,
                       std::string_view code, const Params& extra);
// Renews with the refresh token ("grant_type" = "refresh_token"). A renewed
// token without a refresh token keeps the one it was renewed with.
Result<Token> Refresh(const ContextPtr& ctx, const TokenEndpoint& endpoint, const Config& config,
                      std::string_view refreshToken);

}  // namespace ormelvik::oauth2
