#include "service/upload/content_length.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ormelvik::service {
namespace {

const std::string kB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ab";

TEST(ContentLength, MatchesTheLayoutOnATableOfCases) {
  using Docs = std::vector<dto::Document>;
  struct Case {
    const char* what;
    Docs docs;
    // Adds its printed length, sign included: 0 and 1 add 1, -12 adds 3 (192), 1000000 adds 7
    // (196).
    std::int64_t recipients;
    std::int64_t want;
  };
  const Case cases[] = {
      {"no document", {}, 1, 190},
      {"no document, zero recipients", {}, 0, 190},
      {"no document, negative count", {}, -12, 192},
      {"no document, seven digits", {}, 1000000, 196},
      {"one document", {{"file1", "a.pdf", 10}}, 1, 372},
      {"empty document", {{"file1", "a.pdf", 0}}, 1, 362},
      // 189 + 1 + (162 + 5 + 8 + 0): the quote's escape counts.
      {"quote in the name", {{"file1", "a\"b.pdf", 0}}, 2, 365},
      // "c:\x" is 4 bytes, 5 escaped.
      {"backslash in the name", {{"file1", "c:\\x", 7}}, 3, 369},
      // "été.pdf" is 9 bytes of UTF-8.
      {"non-ASCII name", {{"file1", "été.pdf", 3}}, 1, 369},
      {"escaped key", {{"f\"1", "n", 1}}, 1, 189 + 1 + 162 + 4 + 1 + 1},
      {"two documents",
       {{"file1", "a.pdf", 10}, {"file2", "bb.txt", 5000000000}},
       12,
       189 + 2 + (162 + 5 + 5 + 10) + (162 + 5 + 6 + 5000000000)},
  };
  for (const auto& c : cases) {
    auto got = computeContentLength(c.docs, c.recipients, kB);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST(ContentLength, RefusesSizesThatCannotBeSent) {
  const auto max = std::numeric_limits<std::int64_t>::max();
  for (const auto& docs :
       {std::vector<dto::Document>{{"file1", "a", -1}}, std::vector<dto::Document>{{"file1", "a", max}},
        std::vector<dto::Document>{{"file1", "a", max / 2 + 1}, {"file2", "b", max / 2 + 1}}}) {
    EXPECT_FALSE(computeContentLength(docs, 1, kB)) << docs.back().FileSize;
  }
}

}  // namespace
}  // namespace ormelvik::service
