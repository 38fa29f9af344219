#include "platform/external_url.hpp"

#include <cctype>
#include <string>

namespace ormelvik {

bool IsExternalURL(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(url.substr(0, colon));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = url.substr(colon + 1);
  if (scheme == "mailto") return true;
  // A web address must name a host.
  return (scheme == "http" || scheme == "https") && rest.starts_with("//") && rest.size() > 2;
}

}  // namespace ormelvik
