#pragma once
// SHA-256 digests (OpenSSL libcrypto).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ormelvik {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::string_view data);
// The digest's 32 bytes as a string, ready for Base64UrlEncode and alike.
std::string Sha256Bytes(std::string_view data);

}  // namespace ormelvik
