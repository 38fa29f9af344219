/*
 * Compares SHA-256 results with fixed hex vectors, from the empty input to a million bytes. Each
 * vector runs through both forms of the hash, the digest array and the byte string, so the two
 * cannot drift apart. The last test feeds the byte string to the base64url encoder, the way a PKCE
 * challenge is built.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include "platform/base64.hpp"

namespace ormelvik {
namespace {

// Puts the high half of each byte first, in lowercase like the expected texts: 0xba becomes "ba".
std::string Hex(const Sha256Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (auto b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string data, hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // The whole view is hashed, not a C string.
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    // The cut to 20 characters keeps the million-byte case from flooding a failure message.
    SCOPED_TRACE(c.data.substr(0, 20));
    EXPECT_EQ(Hex(Sha256(c.data)), c.hex);
    auto digest = Sha256(c.data);
    EXPECT_EQ(Sha256Bytes(c.data), std::string(digest.begin(), digest.end()));
  }
}

// The S256 challenge of a PKCE verifier, RFC 7636 appendix B.
TEST(Sha256, PkceChallengeExample) {
  EXPECT_EQ(Base64UrlEncode(Sha256Bytes("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace ormelvik
