#include "platform/semver.hpp"

#include <gtest/gtest.h>

namespace ormelvik {
namespace {

// Parses text that the caller expects to be valid. A failure is recorded without stopping the
// test, and a default SemVer stands in so that the comparison can still run.
SemVer V(std::string_view text) {
  auto v = SemVer::Parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().Text());
  return v.value_or(SemVer{});
}

TEST(SemVer, ParsesEveryPartAndWritesItBack) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  const Case cases[] = {
      {"0.4.1", 0, 4, 1, {}, {}},
      {"0.0.0", 0, 0, 0, {}, {}},
      {"10.20.30", 10, 20, 30, {}, {}},
      {"1.0.0-alpha.1+build.5", 1, 0, 0, {"alpha", "1"}, {"build", "5"}},
      {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},  // leading zeros are fine in build metadata
      {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = SemVer::Parse(c.text);
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->prerelease, c.pre);
    EXPECT_EQ(v->build, c.build);
    // The round trip covers prerelease and build parts too, so "001" in build metadata must keep
    // its zeros.
    EXPECT_EQ(v->String(), c.text);
  }
}

TEST(SemVer, RejectsEverythingButTheStrictForm) {
  for (const char* text : {"v0.5.0",
                           "V1.0.0",
                           " 1.0.0",
                           "1.0.0 ",
                           "",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "01.0.0",
                           "1.02.0",
                           "1.0.00",
                           "00.0.0",
                           "1..0",
                           ".1.0",
                           "1.0.",
                           "a.b.c",
                           "1.0.x",
                           "-1.0.0",
                           "1.-1.0",
                           "+1.0.0",
                           "1.0.0-",
                           "1.0.0+",
                           "1.0.0-+b",
                           "1.0.0-01",
                           "1.0.0-alpha.01",
                           "1.0.0-alpha..1",
                           "1.0.0-alpha.",
                           "1.0.0-.alpha",
                           "1.0.0+build..1",
                           "1.0.0+build.",
                           "1.0.0-al_pha",
                           "1.0.0-alpha beta",
                           "1.0.0+bu+ild",
                           "1.0.0-\xc3\xa9",
                           "18446744073709551616.0.0",
                           "1.0.0\n",
                           "1.0.0-rc.1\t"}) {
    auto v = SemVer::Parse(text);
    EXPECT_FALSE(v) << '"' << text << "\" parsed as " << v->String();
    if (!v) {
      EXPECT_EQ(v.error().Text().rfind("invalid semantic version \"", 0), 0u) << v.error().Text();
    }
  }
}

TEST(SemVer, PrecedenceFollowsTheOrderingRules) {
  // Each ranks below the next.
  const char* chain[] = {
      "0.4.0",
      "0.4.1-rc.1",
      "0.4.1",
      "0.5.0-beta.1",
      "0.5.0",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-99999999999999999999999",
      "1.0.0-100000000000000000000000",
      "1.0.0-A",
      "1.0.0-Z",
      "1.0.0-a",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.1",
      "1.9.0",
      "1.10.0",
      "1.11.0",
      "2.0.0",
      "2.1.0",
      "2.1.1",
      "10.0.0",
  };
  const std::size_t n = std::size(chain);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      int c = Compare(V(chain[i]), V(chain[j]));
      int want = i < j ? -1 : (i == j ? 0 : 1);
      EXPECT_EQ((c > 0) - (c < 0), want) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(SemVer, BuildMetadataDoesNotTakePartInPrecedence) {
  for (auto [a, b] : {std::pair{"0.4.1", "0.4.1+7"}, std::pair{"1.0.0+a", "1.0.0+b"},
                      std::pair{"1.0.0-rc.1+x.y", "1.0.0-rc.1"}}) {
    EXPECT_EQ(Compare(V(a), V(b)), 0) << a << " vs " << b;
    EXPECT_EQ(Compare(V(b), V(a)), 0) << b << " vs " << a;
  }
}

}  // namespace
}  // namespace ormelvik
