#include "platform/oauth2/oauth2_token.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "service/signin/stored_token.hpp"

namespace ormelvik::oauth2 {
namespace {

using namespace std::chrono;

// Runs with the process's zone set to `tz`.
class WithZone {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be good once the variable changes. tzset then makes the C library read the new zone.
  explicit WithZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // A variable that was unset is removed again, as an empty TZ is not the same as none. The second
  // tzset must follow the change, or local times would stay in the test's zone.
  ~WithZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Holds nothing if TZ was not set, which differs from holding an empty text.
  std::optional<std::string> old_;
};

// Takes the date and time as UTC, whatever TZ says. The fraction is in nanoseconds, so .12 s is
// passed as 120000000.
TimePoint At(int y, unsigned mo, unsigned d, int h, int mi, int s, long ns = 0) {
  return TimePoint(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
                   nanoseconds(ns));
}

// Checks each case both ways: the time to its text, and the text back to the same time. A token
// without expiry is written as the first second of year 1, and that text reads back as no expiry.
TEST(OAuth2TokenTest, ExpiryIsWrittenAsRfc3339InTheLocalZone) {
  struct Case {
    const char* tz;
    std::optional<TimePoint> expiry;
    std::string text;
  };
  // Fractions lose their trailing zeros: 120000000 ns gives .12, while 1 ns needs all nine digits.
  // Offsets can move the date: 02:00 UTC on 1 January less 3:30 is 22:30 on 31 December of the
  // year before. Paris appears twice to cover winter (+01:00) and summer (+02:00).
  const std::vector<Case> cases = {
      {"UTC", At(2024, 3, 9, 14, 5, 7), "2024-03-09T14:05:07Z"},
      {"UTC", At(2024, 3, 9, 14, 5, 7, 120000000), "2024-03-09T14:05:07.12Z"},
      {"UTC", At(2024, 3, 9, 14, 5, 7, 1), "2024-03-09T14:05:07.000000001Z"},
      {"UTC", std::nullopt, "0001-01-01T00:00:00Z"},
      {"Europe/Paris", At(2024, 1, 15, 23, 30, 0), "2024-01-16T00:30:00+01:00"},
      {"Europe/Paris", At(2024, 7, 1, 10, 0, 0), "2024-07-01T12:00:00+02:00"},
      {"America/St_Johns", At(2024, 1, 1, 2, 0, 0, 500), "2023-12-31T22:30:00.0000005-03:30"},
  };
  for (const auto& c : cases) {
    // Lives for one round, so each case starts from the process's own zone.
    WithZone zone(c.tz);
    EXPECT_EQ(FormatExpiry(c.expiry), c.text) << c.tz;
    auto back = ParseExpiry(c.text);
    // Two optionals are nested here: the outer one says whether the text could be read, the inner
    // one whether there is an expiry. The year 1 case passes this check with an empty inner value.
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.expiry) << c.text;
  }
}

TEST(OAuth2TokenTest, ReadsAnyRfc3339TimeAndRefusesOthers) {
  // The offset is taken off: 15:05:07 at +01:00 is 14:05:07 UTC.
  EXPECT_EQ(*ParseExpiry("2024-03-09T15:05:07+01:00"), At(2024, 3, 9, 14, 5, 7));
  EXPECT_EQ(*ParseExpiry("2024-03-09t14:05:07.5z"), At(2024, 3, 9, 14, 5, 7, 500000000));
  // A tenth fraction digit is accepted and dropped, as the clock counts whole nanoseconds.
  EXPECT_EQ(*ParseExpiry("2024-03-09T14:05:07.1234567891Z"), At(2024, 3, 9, 14, 5, 7, 123456789));
  // Among the refused: a day that does not exist, hour 24, no zone, a point without digits, an
  // offset without its colon, and text after the end.
  for (std::string bad : {"", "2024-03-09", "2024-03-09 14:05:07Z", "2024-02-30T00:00:00Z",
                          "2024-03-09T24:00:00Z", "2024-03-09T14:05:07", "2024-03-09T14:05:07.Z",
                          "2024-03-09T14:05:07+0100", "2024-03-09T14:05:07Zjunk"}) {
    EXPECT_FALSE(ParseExpiry(bad)) << bad;
  }
}

// The margin is strict: 11 seconds left is valid, exactly 10 is not. Without an expiry only the
// access token counts, and an empty one is invalid.
TEST(OAuth2TokenTest, ValidUntilTenSecondsBeforeExpiry) {
  const TimePoint now = At(2024, 1, 1, 0, 0, 0);
  Token t{"at", "", "", now + seconds(11)};
  EXPECT_TRUE(t.Valid(now));
  t.Expiry = now + seconds(10);
  EXPECT_FALSE(t.Valid(now));
  t.Expiry = std::nullopt;
  EXPECT_TRUE(t.Valid(now));
  t.AccessToken.clear();
  EXPECT_FALSE(t.Valid(now));
}

// Stored tokens come from disk and may carry any date: whatever the clock
// cannot hold is an expired token (renewed at its first use), never one
// that lasts for ever, and nothing overflows on the way (UBSan build).
TEST(OAuth2TokenTest, ExpiriesTheClockCannotHoldReadAsExpired) {
  WithZone zone("UTC");
  const TimePoint now = At(2024, 1, 1, 0, 0, 0);
  for (std::string text :
       {"1600-01-01T00:00:00Z", "0002-01-01T00:00:00Z", "1677-09-21T00:00:00Z", "2262-04-12T00:00:00Z",
        "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59+23:59", "0001-01-01T00:00:01Z"}) {
    SCOPED_TRACE(text);
    auto expiry = ParseExpiry(text);
    ASSERT_TRUE(expiry);
    ASSERT_TRUE(*expiry) << "read as a token without expiry";
    EXPECT_FALSE((Token{"at", "", "rt", *expiry}.Valid(now)));
    EXPECT_FALSE((Token{"at", "", "rt", *expiry}.Valid(Now())));
    auto stored =
        service::DecodeStoredToken(R"({"token":{"access_token":"at","expiry":")" + text + R"("}})");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->Token->Valid(Now()));
    // Written back, it reads the same.
    auto again = ParseExpiry(FormatExpiry(*expiry));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *expiry);
  }
  // The ends of the clock's range, as expiry and as the time asked about.
  constexpr TimePoint lo = TimePoint::min(), hi = TimePoint::max();
  struct Case {
    TimePoint at, expiry;
    bool valid;
  };
  for (const Case& c : {Case{now, lo, false}, Case{now, lo + seconds(5), false}, Case{now, hi, true},
                        Case{now, hi - seconds(5), true}, Case{now, now, false}, Case{lo, lo, false},
                        Case{lo, lo + seconds(5), false}, Case{lo, hi, true}, Case{lo, now, true},
                        Case{hi, hi, false}, Case{hi, hi - seconds(5), false}, Case{hi, lo, false}}) {
    EXPECT_EQ((Token{"at", "", "", c.expiry}.Valid(c.at)), c.valid)
        << c.at.time_since_epoch().count() << " " << c.expiry.time_since_epoch().count();
  }
  EXPECT_TRUE((Token{"at", "", "", At(2261, 1, 1, 0, 0, 0)}.Valid(now)));
}

TEST(OAuth2TokenTest, TypeDefaultsToBearer) {
  struct Case {
    std::string given, sent;
  };
  for (const auto& c : std::vector<Case>{{"", "Bearer"},
                                         {"bearer", "Bearer"},
                                         {"BEARER", "Bearer"},
                                         {"mac", "MAC"},
                                         {"Basic", "Basic"},
                                         {"DPoP", "DPoP"}}) {
    EXPECT_EQ((Token{"at", c.given, "", std::nullopt}.Type()), c.sent) << c.given;
  }
}

TEST(OAuth2TokenTest, StoredTokenJsonKeepsKeysAndLeavesOutEmptyOnes) {
  WithZone zone("UTC");
  service::StoredToken full{Token{"a<b", "bearer", "r&t", At(2030, 5, 6, 7, 8, 9)}, "sid-1", std::nullopt};
  EXPECT_EQ(service::EncodeStoredToken(full),
            R"({"token":{"access_token":"a\u003cb","token_type":"bearer","refresh_token":"r\u0026t",)"
            R"("expiry":"2030-05-06T07:08:09Z"},"sessionId":"sid-1"})");
  service::StoredToken bare{Token{"at", "", "", std::nullopt}, "", std::nullopt};
  EXPECT_EQ(service::EncodeStoredToken(bare),
            R"({"token":{"access_token":"at","expiry":"0001-01-01T00:00:00Z"},"sessionId":""})");
  EXPECT_EQ(service::EncodeStoredToken({}), R"({"token":null,"sessionId":""})");
  service::StoredToken bound{Token{"at", "", "", std::nullopt}, "s",
                             service::TokenAddresses{"https://a", "https://a/t"}};
  EXPECT_EQ(service::EncodeStoredToken(bound),
            R"({"token":{"access_token":"at","expiry":"0001-01-01T00:00:00Z"},"sessionId":"s",)"
            R"("issuedFor":{"baseUrl":"https://a","tokenUrl":"https://a/t"}})");

  auto back = service::DecodeStoredToken(service::EncodeStoredToken(full));
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->Token);
  EXPECT_EQ(back->Token->AccessToken, "a<b");
  EXPECT_EQ(back->Token->TokenType, "bearer");
  EXPECT_EQ(back->Token->RefreshToken, "r&t");
  EXPECT_EQ(back->Token->Expiry, At(2030, 5, 6, 7, 8, 9));
  EXPECT_EQ(back->SessionId, "sid-1");
  EXPECT_FALSE(back->IssuedFor);
  auto boundBack = service::DecodeStoredToken(service::EncodeStoredToken(bound));
  ASSERT_TRUE(boundBack);
  EXPECT_EQ(boundBack->IssuedFor, bound.IssuedFor);
}

TEST(OAuth2TokenTest, StoredTokenReadingRules) {
  struct Case {
    std::string text;
    bool ok;
    bool hasToken;
    std::string access;
    std::string sessionId;
    std::optional<service::TokenAddresses> issuedFor = std::nullopt;
  };
  const std::vector<Case> cases = {
      {R"({"token":null,"sessionId":""})", true, false, "", ""},
      {R"({"TOKEN":{"ACCESS_TOKEN":"x"},"SessionID":"s","other":1})", true, true, "x", "s"},
      {R"({"sessionId":"s"})", true, false, "", "s"},
      {R"({"token":{"expiry":"0001-01-01T00:00:00Z"}})", true, true, "", ""},
      {"", false, false, "", ""},
      {"{", false, false, "", ""},
      {"[]", false, false, "", ""},
      {R"({"token":"x"})", false, false, "", ""},
      {R"({"token":{"expiry":"tomorrow"}})", false, false, "", ""},
      {R"({"sessionId":5})", false, false, "", ""},
      {R"({"token":null,"sessionId":"s","issuedFor":{"baseUrl":"https://a","tokenUrl":"https://a/t"}})",
       true, false, "", "s", service::TokenAddresses{"https://a", "https://a/t"}},
      {R"({"ISSUEDFOR":{"BASEURL":"b","TokenUrl":"t","other":1}})", true, false, "", "",
       service::TokenAddresses{"b", "t"}},
      {R"({"issuedFor":{"tokenUrl":null}})", true, false, "", "", service::TokenAddresses{}},
      {R"({"issuedFor":null})", true, false, "", ""},
      {R"({"issuedFor":"https://a"})", false, false, "", ""},
      {R"({"issuedFor":{"baseUrl":5}})", false, false, "", ""},
  };
  for (const auto& c : cases) {
    auto got = service::DecodeStoredToken(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (!got) continue;
    EXPECT_EQ(got->Token.has_value(), c.hasToken) << c.text;
    if (got->Token) {
      EXPECT_EQ(got->Token->AccessToken, c.access);
      EXPECT_FALSE(got->Token->Expiry) << c.text;
    }
    EXPECT_EQ(got->SessionId, c.sessionId) << c.text;
    EXPECT_EQ(got->IssuedFor, c.issuedFor) << c.text;
  }
}

}  // namespace
}  // namespace ormelvik::oauth2
