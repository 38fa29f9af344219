// Token answers, expiry times and the stored token.
//
// The input is read three ways: as the token endpoint's answer (status and
// content type picked by its first two bytes) to a code exchange and to a
// renewal, through their own entry points; as the secure store's text; and
// as an expiry time. Every token that comes out has Valid() and the expiry
// formatting run on it (UndefinedBehaviorSanitizer watches the arithmetic).
// For any input:
// - an accepted answer has an access token; its expiry, when it has one,
//   lies after the request (a positive lifetime never yields a time in the
//   past); a renewal that names no refresh token keeps the one it used;
// - every token stores as text that decodes back to the same token (expiry
//   to the nanosecond) and encodes to the same text again;
// - a stored text that decodes encodes to text that decodes the same way;
// - an expiry time that parses formats as text that parses back to it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "canned_http.hpp"
#include "fuzz_check.hpp"
#include "platform/oauth2.hpp"
#include "platform/oauth2_token.hpp"
#include "service/stored_token.hpp"

namespace {

using namespace ormelvik;

constexpr std::string_view kContentTypes[] = {
    "application/json", "application/json; charset=utf-8", "application/x-www-form-urlencoded",
    "text/plain; charset=utf-8", "", "text/html"};
constexpr long kStatuses[] = {200, 201, 299, 400, 401, 500, 302, 100};

std::string Describe(const oauth2::Token& t) {
  return "{" + fuzz::Quoted(t.AccessToken) + ", " + fuzz::Quoted(t.TokenType) + ", " +
         fuzz::Quoted(t.RefreshToken) + ", " + oauth2::FormatExpiry(t.Expiry) + "}";
}

void CheckStoredRoundTrip(const service::StoredToken& stored) {
  const std::string text = service::EncodeStoredToken(stored);
  auto back = service::DecodeStoredToken(text);
  FUZZ_CHECK(back.has_value(), "stored token does not decode: " + fuzz::Quoted(text) + ": " +
                                   (back ? std::string() : back.error().Text()));
  FUZZ_CHECK(back->SessionId == stored.SessionId, "session id changed in " + fuzz::Quoted(text));
  FUZZ_CHECK(back->Token.has_value() == stored.Token.has_value(), "token lost in " + fuzz::Quoted(text));
  if (stored.Token) {
    const auto& a = *stored.Token;
    const auto& b = *back->Token;
    FUZZ_CHECK(a.AccessToken == b.AccessToken && a.TokenType == b.TokenType &&
                   a.RefreshToken == b.RefreshToken && a.Expiry == b.Expiry,
               "token changed on its way through the store: " + Describe(a) + " became " + Describe(b));
  }
  FUZZ_CHECK(service::EncodeStoredToken(*back) == text, "stored text is not stable: " + fuzz::Quoted(text));
}

void UseToken(const oauth2::Token& t) {
  (void)t.Valid(oauth2::Now());
  FUZZ_CHECK(!t.Type().empty(), "empty token type");
  CheckStoredRoundTrip(service::StoredToken{t, "session"});
}

void CheckAnswer(long status, std::string_view contentType, std::string_view body) {
  HttpResponse answer;
  answer.status = status;
  if (!contentType.empty()) answer.headers.emplace_back("Content-Type", std::string(contentType));
  answer.body = std::string(body);
  auto http = std::make_shared<fuzz::CannedHttpClient>(answer);
  const oauth2::TokenEndpoint endpoint{http, std::make_shared<oauth2::AuthStyleMemory>()};
  oauth2::Config config;
  config.ClientID = "client";
  config.endpoint.TokenURL = "https://service.example/oauth2/token";
  config.RedirectURL = "http://127.0.0.1:25535/callback";

  const auto before = oauth2::Now();
  auto exchanged = oauth2::Exchange(Context::Background(), endpoint, config, "code", {});
  if (exchanged) {
    FUZZ_CHECK(!exchanged->AccessToken.empty(), "accepted an answer without access token");
    if (exchanged->Expiry)
      FUZZ_CHECK(*exchanged->Expiry > before, "expiry before the request: " + Describe(*exchanged));
    UseToken(*exchanged);
  }
  auto renewed = oauth2::Refresh(Context::Background(), endpoint, config, "old-refresh");
  FUZZ_CHECK(renewed.has_value() == exchanged.has_value(), "renewal and exchange read the answer differently");
  if (renewed) {
    FUZZ_CHECK(!renewed->RefreshToken.empty(), "renewal lost the refresh token");
    UseToken(*renewed);
  }
}

void CheckStoredText(std::string_view text) {
  auto stored = service::DecodeStoredToken(text);
  if (!stored) return;
  if (stored->Token) UseToken(*stored->Token);
  CheckStoredRoundTrip(*stored);
}

void CheckExpiryText(std::string_view text) {
  auto expiry = oauth2::ParseExpiry(text);
  if (!expiry) return;
  const std::string formatted = oauth2::FormatExpiry(*expiry);
  auto back = oauth2::ParseExpiry(formatted);
  FUZZ_CHECK(back.has_value() && *back == *expiry,
             fuzz::Quoted(text) + " formats as " + fuzz::Quoted(formatted) + ", which reads differently");
  oauth2::Token t{"access", "", "", *expiry};
  (void)t.Valid(oauth2::Now());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const long status = kStatuses[in.Byte() % std::size(kStatuses)];
  const std::string_view contentType = kContentTypes[in.Byte() % std::size(kContentTypes)];
  const std::string_view text = in.Rest();
  CheckAnswer(status, contentType, text);
  CheckStoredText(text);
  CheckExpiryText(text);
  return 0;
}
