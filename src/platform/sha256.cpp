/*
 * Hashes a text in one call to OpenSSL and gives the digest as an array or as a string of raw
 * bytes.
 */
#include "platform/sha256.hpp"

#include <openssl/sha.h>

namespace ormelvik {

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

std::string Sha256Bytes(std::string_view data) {
  auto d = Sha256(data);
  // The length is passed along because a digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(d.data()), d.size());
}

}  // namespace ormelvik
