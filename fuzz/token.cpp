// Token answers, expiry times and the stored token.
//
// The input is read three ways: as the token endpoint's answer (status and
// content type picked by its first two bytes), through the code exchange and
// the renewal and through ParseTokenAnswer at the edges of what the clock
// holds; as the secure store's text; and as an expiry time. Every token that
// comes out has Valid() and the expiry formatting run on it
// (UndefinedBehaviorSanitizer watches the arithmetic). For any input:
// - an accepted answer has an access token; only a 2xx answer is accepted
//   (a token request follows no redirect); its expiry, when it has one, lies
//   between the moment the answer was read and a year after it (saturated at
//   the clock's end); an integer "expires_in" of n seconds gives an expiry n
//   seconds (at most a year) after that moment, already past for n < 0 and
//   none for 0; a renewal that names no refresh token keeps the one it used;
// - every token from the endpoint stores as text that decodes back to the
//   same token (expiry to the nanosecond) and encodes to the same text again;
// - a stored text that decodes encodes to text that decodes the same way;
// - an expiry time that parses formats as text that parses back to it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "canned_http.hpp"
#include "fuzz_check.hpp"
#include "platform/oauth2/oauth2.hpp"
#include "platform/oauth2/oauth2_token.hpp"
#include "service/signin/stored_token.hpp"

namespace {

using namespace ormelvik;

constexpr std::string_view kContentTypes[] = {"application/json",
                                              "application/json; charset=utf-8",
                                              "application/x-www-form-urlencoded",
                                              "text/plain; charset=utf-8",
                                              "",
                                              "text/html"};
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
  CheckStoredRoundTrip(service::StoredToken{t, "session", std::nullopt});
}

// The lifetime an answer gives, when it is a JSON integer: what the answer
// promises, read without the code under test.
std::optional<std::int64_t> JsonLifetime(const HttpResponse& answer) {
  auto j = nlohmann::json::parse(answer.body, nullptr, false);
  if (!j.is_object() || !j.contains("expires_in")) return std::nullopt;
  const auto& v = j["expires_in"];
  if (v.is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), INT64_MAX));
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

bool IsJsonAnswer(std::string_view contentType) {
  return !contentType.starts_with("application/x-www-form-urlencoded") &&
         !contentType.starts_with("text/plain");
}

// The answer as read at `now`, which may lie near either end of the clock.
void CheckAnswerAt(const HttpResponse& answer, oauth2::TimePoint now, std::string_view contentType) {
  auto t = oauth2::ParseTokenAnswer(answer, now);
  if (!t) return;
  FUZZ_CHECK(answer.status >= 200 && answer.status <= 299,
             "accepted a token from a " + std::to_string(answer.status) + " answer");
  FUZZ_CHECK(!t->AccessToken.empty(), "accepted an answer without access token");
  const auto span = std::chrono::duration_cast<oauth2::TimePoint::duration>(oauth2::kMaxExpiresIn);
  const auto latest = now > oauth2::TimePoint::max() - span ? oauth2::TimePoint::max() : now + span;
  if (t->Expiry)
    FUZZ_CHECK(*t->Expiry >= now && *t->Expiry <= latest,
               "expiry outside [now, now + a year]: " + Describe(*t) + " at " + oauth2::FormatExpiry(now));
  if (auto n = IsJsonAnswer(contentType) ? JsonLifetime(answer) : std::nullopt) {
    std::optional<oauth2::TimePoint> expected;
    if (*n < 0) expected = now;
    if (*n > 0) {
      const auto life = std::chrono::duration_cast<oauth2::TimePoint::duration>(
          std::chrono::seconds(std::min<std::int64_t>(*n, oauth2::kMaxExpiresIn.count())));
      expected = now > oauth2::TimePoint::max() - life ? oauth2::TimePoint::max() : now + life;
    }
    FUZZ_CHECK(t->Expiry == expected, "a lifetime of " + std::to_string(*n) + " s gave " + Describe(*t) +
                                          " at " + oauth2::FormatExpiry(now));
  }
  (void)t->Valid(now);
  (void)t->Valid(oauth2::Now());
  (void)oauth2::FormatExpiry(t->Expiry);
}

void CheckAnswer(long status, std::string_view contentType, std::string_view body) {
  HttpResponse answer;
  answer.status = status;
  if (!contentType.empty()) answer.headers.emplace_back("Content-Type", std::string(contentType));
  answer.body = std::string(body);
  using oauth2::TimePoint;
  const auto year = std::chrono::duration_cast<TimePoint::duration>(oauth2::kMaxExpiresIn);
  // Near the clock's ends too: what saturates must saturate without
  // overflow. Not its very first instant, which no answer is read at and
  // no stored expiry reads as (those out of range read as 1970).
  for (TimePoint now :
       {oauth2::Now(), TimePoint{}, TimePoint::max(), TimePoint::max() - year / 2, TimePoint::min() + year})
    CheckAnswerAt(answer, now, contentType);

  auto http = std::make_shared<fuzz::CannedHttpClient>(answer);
  const oauth2::TokenEndpoint endpoint{http, std::make_shared<oauth2::AuthStyleMemory>()};
  oauth2::Config config;
  config.ClientID = "client";
  config.endpoint.TokenURL = "https://service.example/oauth2/token";
  config.RedirectUrl = "http://127.0.0.1:25535/callback";

  const auto before = oauth2::Now();
  auto exchanged = oauth2::Exchange(Context::Background(), endpoint, config, "code", {});
  FUZZ_CHECK(exchanged.has_value() == oauth2::ParseTokenAnswer(answer, before).has_value(),
             "the exchange and ParseTokenAnswer read the answer differently");
  if (exchanged) {
    if (exchanged->Expiry)
      FUZZ_CHECK(*exchanged->Expiry >= before, "expiry before the request: " + Describe(*exchanged));
    UseToken(*exchanged);
  }
  auto renewed = oauth2::Refresh(Context::Background(), endpoint, config, "old-refresh");
  FUZZ_CHECK(renewed.has_value() == exchanged.has_value(),
             "renewal and exchange read the answer differently");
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
