#pragma once
// Semantic versions, strictly as Semantic Versioning 2.0.0 writes them:
// MAJOR.MINOR.PATCH, each a decimal number without leading zeros, then an
// optional pre-release ("-" and dot-separated identifiers of [0-9A-Za-z-],
// numeric ones without leading zeros) and optional build metadata ("+" and
// dot-separated identifiers of [0-9A-Za-z-]). No leading "v", no spaces, no
// empty identifiers, no shortened forms such as "1.2".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace ormelvik {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
  std::vector<std::string> build;

  static Result<SemVer> Parse(std::string_view text);
  // The canonical text; Parse(v.String()) gives v back.
  std::string String() const;
};

// Precedence: negative when a ranks below b, 0 when equal, positive when
// above. Build metadata does not take part, so 1.0.0+a and 1.0.0+b are equal
// in precedence although their texts differ.
int Compare(const SemVer& a, const SemVer& b);

}  // namespace ormelvik
