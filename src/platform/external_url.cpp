#include "platform/external_url.hpp"

#include <string>

#include "core/ascii_case.hpp"
#include "platform/url.hpp"

namespace ormelvik {

bool IsExternalUrl(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ToLowerAscii(url.substr(0, colon));
  if (scheme == "mailto") return true;
  if (scheme != "http" && scheme != "https") return false;
  // A web address must name a host: "https:///etc/passwd" names none, and a
  // browser would make one up from its path.
  return ParseUrl(url).has_value();
}

}  // namespace ormelvik
