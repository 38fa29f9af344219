#include "platform/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/secure_random.hpp"

namespace ormelvik {
namespace {

TEST(Uuid, Version4TextFormAndVaryingRandomBits) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  std::vector<std::set<char>> per_position(36);
  for (int i = 0; i < 2000; ++i) {
    auto id = NewUUID();
    ASSERT_TRUE(id) << id.error().Text();
    ASSERT_TRUE(std::regex_match(*id, form)) << *id;
    seen.insert(*id);
    for (std::size_t p = 0; p < 36; ++p) per_position[p].insert((*id)[p]);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // Every random hex digit takes all 16 values over 2000 draws (the chance
  // of missing one by luck is far below 1e-40); the variant digit takes 4.
  for (std::size_t p = 0; p < 36; ++p) {
    SCOPED_TRACE(p);
    std::size_t want = 16;
    if (p == 8 || p == 13 || p == 18 || p == 23 || p == 14) want = 1;  // "-" and the "4"
    if (p == 19) want = 4;
    EXPECT_EQ(per_position[p].size(), want);
  }
}

TEST(SecureRandom, GivesTheAskedNumberOfIndependentBytes) {
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{100000}}) {
    auto a = SecureRandomBytes(n);
    auto b = SecureRandomBytes(n);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), n);
    if (n >= 32) {
      EXPECT_NE(*a, *b);
    }
  }
  // All 256 byte values turn up in 100000 bytes.
  auto big = SecureRandomBytes(100000);
  ASSERT_TRUE(big);
  std::set<char> values(big->begin(), big->end());
  EXPECT_EQ(values.size(), 256u);
}

}  // namespace
}  // namespace ormelvik
