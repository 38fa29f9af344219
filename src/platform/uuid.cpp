#include "platform/uuid.hpp"

#include <array>

#include "core/try.hpp"
#include "platform/secure_random.hpp"

namespace ormelvik {

Result<std::string> NewUUID() {
  std::array<unsigned char, 16> b{};
  ORMELVIK_TRY(FillSecureRandom(b));
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10xx
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace ormelvik
