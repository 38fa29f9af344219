#include "platform/http/url.hpp"

#include <gtest/gtest.h>

namespace ormelvik {
namespace {

TEST(UrlTest, JoinsTheApiPathOntoBaseUrls) {
  struct Case {
    std::string base;
    std::string joined;
  };
  // Repeated slashes merge and dot segments are resolved: "/a/./b/../c" becomes "/a/c", and ".."
  // above the root stops at the root. A query stays behind the joined path. The scheme is
  // lower-cased while the host keeps its case.
  const std::vector<Case> cases = {
      {"https://app.example", "https://app.example/api/auth/me"},
      {"https://app.example/", "https://app.example/api/auth/me"},
      {"https://app.example/tenant", "https://app.example/tenant/api/auth/me"},
      {"https://app.example/tenant/", "https://app.example/tenant/api/auth/me"},
      {"https://app.example//a//b/", "https://app.example/a/b/api/auth/me"},
      {"https://app.example/a/./b/../c", "https://app.example/a/c/api/auth/me"},
      {"https://app.example/../..", "https://app.example/api/auth/me"},
      {"http://127.0.0.1:8080/x?k=v", "http://127.0.0.1:8080/x/api/auth/me?k=v"},
      {"http://[::1]:9/", "http://[::1]:9/api/auth/me"},
      {"http://[fe80::1%25eth0]:9", "http://[fe80::1%25eth0]:9/api/auth/me"},
      {"HTTPS://App.Example", "https://App.Example/api/auth/me"},
  };
  for (const auto& c : cases) {
    auto joined = JoinUrlPath(c.base, "/api/auth/me");
    ASSERT_TRUE(joined) << c.base << ": " << joined.error().Text();
    EXPECT_EQ(*joined, c.joined) << c.base;
  }
}

TEST(UrlTest, RefusesWhatIsNotAnAbsoluteUrl) {
  for (std::string bad :
       {"", "app.example", "://app.example", "https://", "https://host:port", "https://[::1",
        "https://a b.example", "1http://x",
        // a host that could only be written back as another one
        "https://a:b:443", "https://a]b", "https://[[::1]/", "http://[8%]:?@y", "https://[app.example]/",
        "https://[::1%eth0]/", "https://[::1%25]/", "http://7.0.0.0.1:87::1]:[::1]:8/",
        // an escaped host: curl would connect to it unescaped
        "http://127.0.0.%31/", "https://app%2Eexample/"}) {
    auto joined = JoinUrlPath(bad, "/api/auth/me");
    EXPECT_FALSE(joined) << bad;
    if (!joined) {
      EXPECT_NE(joined.error().Text().find("parse \"" + bad + "\""), std::string::npos);
    }
  }
}

TEST(UrlTest, TokensTravelOverHttpsOrToLoopbackOnly) {
  struct Case {
    std::string url;
    bool ok;
  };
  // Over plain http the whole host must match, in any letter case: "127.0.0.1.example" only begins
  // like a loopback address and is refused, and so is 127.0.0.2.
  const std::vector<Case> cases = {
      {"https://app.example", true},
      {"https://app.example:8443/oauth2/token", true},
      {"http://127.0.0.1:4000", true},
      {"http://[::1]:4000/oauth2/auth", true},
      {"http://localhost:4000", true},
      {"http://LOCALHOST", true},
      {"http://app.example", false},
      {"http://127.0.0.2", false},
      {"http://localhost.example", false},
      {"http://127.0.0.1.example", false},
      {"ftp://127.0.0.1", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto st = RequireSecureUrl(c.url, "base URL");
    EXPECT_EQ(st.has_value(), c.ok) << c.url;
    if (!st) {
      EXPECT_TRUE(st.error().Text().starts_with("base URL")) << st.error().Text();
    }
  }
}

TEST(UrlTest, ReadsQueriesInFormEncoding) {
  struct Case {
    std::string query;
    QueryPairs pairs;
  };
  // Pairs are split first and decoded afterwards, so "a%3Db=c" has the name "a=b". Only the first
  // "=" splits: "code=a=b=" gives "a=b=". A plus becomes a space, a broken escape stays as
  // written, a pair without a name is dropped, and repeated names are all kept.
  const std::vector<Case> cases = {
      {"code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
      {"state=QUJD=&code=a=b=", {{"state", "QUJD="}, {"code", "a=b="}}},
      {"s=a%2B%2F%3D+b%20c", {{"s", "a+/= b c"}}},
      {"s=%E2%82%AC%e2%82%ac", {{"s", "\xE2\x82\xAC\xE2\x82\xAC"}}},
      {"s=%zz%4%&t=%", {{"s", "%zz%4%"}, {"t", "%"}}},
      {"&&flag&=nameless&b=2&b=3", {{"flag", ""}, {"b", "2"}, {"b", "3"}}},
      {"a%3Db=c", {{"a=b", "c"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseQuery(c.query), c.pairs) << c.query;
    EXPECT_EQ(ParseTargetQuery("/callback?" + c.query), c.pairs) << c.query;
  }
  EXPECT_EQ(ParseTargetQuery("/callback"), QueryPairs());
  // Only the first "?" starts the query; the second belongs to the value.
  EXPECT_EQ(ParseTargetQuery("/callback?a=1?b=2"), (QueryPairs{{"a", "1?b=2"}}));
}

}  // namespace
}  // namespace ormelvik
