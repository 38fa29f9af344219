#include "platform/base64.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include <random>

namespace ormelvik {
namespace {

// Builds data from an explicit list, so a zero byte is kept; a string made from a plain literal
// would stop at the first NUL.
std::string Bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

TEST(Base64, KnownEncodingsRoundTrip) {
  struct Case {
    std::string data, std, url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {Bytes({0xfb, 0xff}), "+/8=", "-_8"},
      {Bytes({0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f,
              0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f,
              0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf,
              0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf}),
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.std);
    EXPECT_EQ(Base64StdEncode(c.data), c.std);
    EXPECT_EQ(Base64UrlEncode(c.data), c.url);
    EXPECT_EQ(Base64StdDecode(c.std), c.data);
    EXPECT_EQ(Base64UrlDecode(c.url), c.data);
  }
}

TEST(Base64, RandomDataOfEveryLengthRoundTrips) {
  std::mt19937 gen(42);
  std::string buf;
  for (std::size_t len = 0; len < 200; ++len) {
    std::string data(len, '\0');
    for (auto& ch : data) ch = static_cast<char>(gen());
    std::string std_text = Base64StdEncode(data);
    ASSERT_EQ(std_text.size() % 4, 0u);
    ASSERT_EQ(Base64StdDecode(std_text), data) << len;
    ASSERT_EQ(Base64UrlDecode(Base64UrlEncode(data)), data) << len;
    buf.assign(Base64DecodedMaxSize(std_text.size()), '\0');
    auto n = Base64StdDecodeInto(std_text, buf);
    ASSERT_TRUE(n) << n.error().Text();
    ASSERT_EQ(buf.substr(0, *n), data);
  }
  std::string small(2, '\0');
  EXPECT_FALSE(Base64StdDecodeInto("Zm9vYmFy", small));
}

TEST(Base64, StrictDecodingNamesTheFirstBadByte) {
  struct Case {
    std::string text;
    std::size_t std_pos;  // SIZE_MAX: valid in that alphabet
    std::size_t url_pos;
  };
  constexpr auto ok = SIZE_MAX;
  const Case cases[] = {
      {"Zm9v!mFy", 4, 4}, {" Zm9v", 0, 0},     {"Zm9vYg==\n", 8, 6}, {"Zm9v\r\nYmFy", 4, 4},
      {"Zm9vYmE", 7, ok},                                    // padding missing / fine without
      {"Zg=", 3, 2},      {"Zg", 2, ok},       {"Z", 1, 0},  // a lone character cannot hold a byte
      {"Zm9vY", 5, 4},    {"Zg==Zg==", 4, 2},                // data after the padding
      {"Zm8=Zg==", 4, 3}, {"Zg=a", 3, 2},      {"Z===", 1, 1},       {"====", 0, 0},
      {"Zh==", 1, 2},  // unused bits must be zero
      {"Zh", 2, 1},       {"Zm9=", 2, 3},      {"Zm9", 3, 2},        {"Zh==Zg==", 1, 2},
      {"Zm9-", 3, ok},    {"Zm9_YmFy", 3, ok}, {"+/8=", ok, 0},      {"Zm9vYmFy", ok, ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (bool url : {false, true}) {
      auto res = url ? Base64UrlDecode(c.text) : Base64StdDecode(c.text);
      std::size_t want = url ? c.url_pos : c.std_pos;
      if (want == ok) {
        EXPECT_TRUE(res) << (url ? "url: " : "std: ") << res.error().Text();
      } else {
        ASSERT_FALSE(res) << (url ? "url" : "std");
        EXPECT_EQ(res.error().Text(), "illegal base64 data at input byte " + std::to_string(want))
            << (url ? "url" : "std");
      }
    }
  }
}

TEST(Base64, BadByteDeepInsideALargeChunkIsFound) {
  std::string chunk = Base64StdEncode(std::string(64 * 1024, 'x'));
  ASSERT_TRUE(Base64StdDecode(chunk));
  // 65536 bytes leave one over after groups of three, so the text is 87384 characters long and
  // ends in "==". The last two positions are the end of the last full group and the second padding
  // character.
  for (std::size_t pos : {std::size_t{0}, std::size_t{40001}, chunk.size() - 5, chunk.size() - 1}) {
    std::string bad = chunk;
    bad[pos] = '*';
    auto res = Base64StdDecode(bad);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().Text(), "illegal base64 data at input byte " + std::to_string(pos));
  }
}

// Long texts go through the wide decoding path where the processor has one:
// it must agree with the byte-wise rules on every byte value and position.
TEST(Base64, LongTextsDecodeAndFailAsShortOnesDo) {
  std::string data;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b ^ round);
  }
  data += std::string(3000, '\xff');  // all "/"
  data += std::string(3000, '\xfb');  // mostly "+"
  const std::string text = Base64StdEncode(data);
  ASSERT_EQ(Base64StdDecode(text), data);
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{31}, std::size_t{32}, std::size_t{33},
                          std::size_t{100}}) {
    std::string part = data.substr(0, data.size() - cut);
    ASSERT_EQ(Base64StdDecode(Base64StdEncode(part)), part) << cut;
  }
  std::string good = text.substr(0, 96);
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool alphabet = std::isalnum(c) || ch == '+' || ch == '/';
    // "=" is padding, whose rules the table above covers.
    if (alphabet || ch == '=') continue;
    for (std::size_t pos : {std::size_t{0}, std::size_t{13}, std::size_t{31}, std::size_t{32},
                            std::size_t{63}, std::size_t{70}}) {
      std::string bad = good;
      bad[pos] = ch;
      auto res = Base64StdDecode(bad);
      ASSERT_FALSE(res) << c << " at " << pos;
      EXPECT_EQ(res.error().Text(), "illegal base64 data at input byte " + std::to_string(pos))
          << c << " at " << pos;
    }
  }
}

}  // namespace
}  // namespace ormelvik
