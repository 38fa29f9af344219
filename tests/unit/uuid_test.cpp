#include "platform/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

#include "platform/secure_random.hpp"

namespace ormelvik {
namespace {

// xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx, lower-case hex, V one of 8 9 a b.
bool IsVersion4Text(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t p = 0; p < 36; ++p) {
    char c = id[p];
    bool dash = p == 8 || p == 13 || p == 18 || p == 23;
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(Uuid, Version4TextFormAndVaryingRandomBits) {
  // The checker first, on a few hand-made texts.
  for (auto [text, ok] : {std::pair{"9f1c0c4e-7b0a-4e8f-a1d2-3c4b5a6f7e80", true},
                          std::pair{"9F1C0C4E-7B0A-4E8F-A1D2-3C4B5A6F7E80", false},
                          std::pair{"9f1c0c4e-7b0a-1e8f-a1d2-3c4b5a6f7e80", false},
                          std::pair{"9f1c0c4e-7b0a-4e8f-c1d2-3c4b5a6f7e80", false},
                          std::pair{"9f1c0c4e7b0a-4e8f-a1d2-3c4b5a6f7e80-", false}}) {
    EXPECT_EQ(IsVersion4Text(text), ok) << text;
  }
  std::set<std::string> seen;
  std::vector<std::set<char>> per_position(36);
  for (int i = 0; i < 2000; ++i) {
    auto id = NewUUID();
    ASSERT_TRUE(id) << id.error().Text();
    ASSERT_TRUE(IsVersion4Text(*id)) << *id;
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
