#pragma once
// The OAuth2 token record, its renewal rule and its stored JSON form
// ({"access_token", "token_type", "refresh_token", "expiry"}, the expiry as
// RFC 3339 text in the local zone).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace ormelvik::oauth2 {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Token {
  std::string AccessToken;
  // As the token endpoint gave it; Type() says what goes on the wire.
  std::string TokenType;
  std::string RefreshToken;
  // Nothing when the token does not expire (stored as the zero time).
  std::optional<TimePoint> Expiry;

  // The type for the "Authorization" header: "Bearer" when none is named,
  // the usual spellings of bearer, mac and basic normalised.
  std::string Type() const;
  // Usable for a request at `now`: there is an access token and it does not
  // expire within the next 10 seconds.
  bool Valid(TimePoint now) const;
};

TimePoint Now();

// What an expiry the clock cannot hold is read as: expired.
inline constexpr TimePoint kExpiredLongAgo{};

// RFC 3339 with up to nine fraction digits (trailing zeros dropped) in the
// local zone ("Z" when that is UTC). Nothing is written as the zero time,
// "0001-01-01T00:00:00Z".
std::string FormatExpiry(const std::optional<TimePoint>& expiry);
// Reads any RFC 3339 date-time; the zero time gives nothing. Times beyond
// what a TimePoint holds (years before 1678 or after 2261) read as
// kExpiredLongAgo.
Result<std::optional<TimePoint>> ParseExpiry(std::string_view text);

nlohmann::ordered_json ToJson(const Token& token);
// Keys are matched without regard to case; a missing key leaves its field
// empty, other keys are ignored, a value of the wrong type fails.
Result<Token> TokenFromJson(const nlohmann::json& j);

}  // namespace ormelvik::oauth2
