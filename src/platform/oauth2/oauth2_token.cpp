#include "platform/oauth2/oauth2_token.hpp"

#include <time.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/ascii_case.hpp"
#include "core/try.hpp"

namespace ormelvik::oauth2 {

namespace {

using namespace std::chrono;

// Renew a little before the service would refuse the token.
constexpr auto kExpiryDelta = seconds(10);

long LocalOffsetSeconds(std::int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

// Reads `n` digits at `pos`.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::string Token::Type() const {
  if (EqualsIgnoreCase(TokenType, "bearer")) return "Bearer";
  if (EqualsIgnoreCase(TokenType, "mac")) return "MAC";
  if (EqualsIgnoreCase(TokenType, "basic")) return "Basic";
  if (!TokenType.empty()) return TokenType;
  return "Bearer";
}

bool Token::Valid(TimePoint now) const {
  if (AccessToken.empty()) return false;
  if (!Expiry) return true;
  // Compared without arithmetic on the expiry, which may lie at either end
  // of what a TimePoint holds.
  if (now > TimePoint::max() - kExpiryDelta) return false;
  return *Expiry > now + kExpiryDelta;
}

TimePoint Now() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string FormatExpiry(const std::optional<TimePoint>& expiry) {
  if (!expiry) return "0001-01-01T00:00:00Z";
  const auto secs = floor<seconds>(*expiry);
  const auto nanos = (*expiry - secs).count();
  const long offset = LocalOffsetSeconds(secs.time_since_epoch().count());
  const sys_seconds local = secs + seconds(offset);
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss hms(local - day);

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  std::string out = buf;
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offset == 0) {
    out += 'Z';
  } else {
    const long a = offset < 0 ? -offset : offset;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
    out += buf;
  }
  return out;
}

Result<std::optional<TimePoint>> ParseExpiry(std::string_view s) {
  auto bad = [&] { return Fail("invalid expiry time \"" + std::string(s) + "\""); };
  int y, mo, d, h, mi, se;
  if (!Digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) || s[13] != ':' ||
      !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
    return bad();
  const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return bad();

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int n = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    for (int i = n; i < 9; ++i) nanos *= 10;
  }
  long offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  const std::int64_t unix =
      sys_days(ymd).time_since_epoch().count() * 86400LL + h * 3600LL + mi * 60LL + se - offset;
  constexpr std::int64_t kZero = -62135596800LL;  // 0001-01-01T00:00:00Z
  if (unix == kZero && nanos == 0) return std::optional<TimePoint>();
  // A time the clock cannot hold (before 1678 or after 2261) is no expiry
  // anyone issued: the token counts as expired, and is renewed.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000LL - 1;
  if (unix > kLimit || unix < -kLimit) return std::optional<TimePoint>(kExpiredLongAgo);
  return std::optional<TimePoint>(TimePoint(nanoseconds(unix * 1000000000LL + nanos)));
}

nlohmann::ordered_json ToJson(const Token& token) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["access_token"] = token.AccessToken;
  if (!token.TokenType.empty()) j["token_type"] = token.TokenType;
  if (!token.RefreshToken.empty()) j["refresh_token"] = token.RefreshToken;
  j["expiry"] = FormatExpiry(token.Expiry);
  return j;
}

Result<Token> TokenFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return Fail("token is not a JSON object");
  Token t;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    std::string* text = nullptr;
    if (EqualsIgnoreCase(key, "access_token")) text = &t.AccessToken;
    else if (EqualsIgnoreCase(key, "token_type")) text = &t.TokenType;
    else if (EqualsIgnoreCase(key, "refresh_token")) text = &t.RefreshToken;
    const auto& v = it.value();
    if (text) {
      if (v.is_null()) continue;
      if (!v.is_string()) return Fail("token field \"" + key + "\" is not a string");
      *text = v.get<std::string>();
    } else if (EqualsIgnoreCase(key, "expiry")) {
      if (v.is_null()) continue;
      if (!v.is_string()) return Fail("token field \"expiry\" is not a string");
      auto expiry = ParseExpiry(v.get<std::string>());
      ORMELVIK_TRY(expiry);
      t.Expiry = *expiry;
    }
  }
  return t;
}

}  // namespace ormelvik::oauth2
