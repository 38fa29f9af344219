#pragma once
// Random bytes from the system's cryptographically secure generator
// (OpenSSL's RAND_bytes, seeded by the kernel). For secrets: PKCE
// verifiers, OAuth2 state, identifiers.
#include <cstddef>
#include <span>
#include <string>

#include "core/error.hpp"

namespace ormelvik {

// Fills `out` entirely, or fails when the generator cannot deliver.
Status FillSecureRandom(std::span<unsigned char> out);
// `n` random bytes as a string.
Result<std::string> SecureRandomBytes(std::size_t n);

}  // namespace ormelvik
