#include "core/ascii_case.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ormelvik {
namespace {

TEST(AsciiCase, EqualsIgnoreCaseFoldsAsciiLettersOnly) {
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-TYPE", true},
      {"sessionId", "SESSIONID", true},
      {"", "", true},
      {"Az", "aZ", true},
      {"token", "tokens", false},
      {"token", "", false},
      // Neighbours of the letters that differ by the same bit as a case.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // Latin-1 É and é: not ASCII, never folded.
      {"\xC9", "\xE9", false},
      {"caf\xC3\xA9", "CAF\xC3\xA9", true},
  };
  // Both argument orders are tried, so a comparison that stops at the end of one side would fail
  // on "token" and "tokens".
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(AsciiCase, LowerFirstLowersOnlyACapitalFirstLetter) {
  const struct {
    std::string text, lowered;
  } cases[] = {
      {"No such file or directory", "no such file or directory"},
      {"URL rejected", "uRL rejected"},
      {"already small", "already small"},
      {"", ""},
      {"404 Not Found", "404 Not Found"},
      {"\xC3\x89"
       "chec",
       "\xC3\x89"
       "chec"},
      {"[brackets]", "[brackets]"},
  };
  for (const auto& c : cases) EXPECT_EQ(LowerFirst(c.text), c.lowered) << c.text;
}

}  // namespace
}  // namespace ormelvik
