#include "platform/secure_random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "core/try.hpp"

namespace ormelvik {

Status FillSecureRandom(std::span<unsigned char> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int count.
    std::size_t step = std::min<std::size_t>(out.size(), INT_MAX);
    // After a failure the buffer may be partly filled, so its content must not be used. An empty
    // span succeeds without reaching this call.
    if (RAND_bytes(out.data(), static_cast<int>(step)) != 1) {
      char buf[256] = {};
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      return Fail(std::string("secure random source failed: ") + buf);
    }
    out = out.subspan(step);
  }
  return Ok();
}

Result<std::string> SecureRandomBytes(std::size_t n) {
  std::string out(n, '\0');
  auto st = FillSecureRandom(std::span(reinterpret_cast<unsigned char*>(out.data()), out.size()));
  ORMELVIK_TRY(st);
  return out;
}

}  // namespace ormelvik
