#pragma once
// The compiled-in defaults that the stored user configuration is laid over.
#include <string>

#include "model/records.hpp"

namespace ormelvik::service {

// A default remote on `baseUrl` (no trailing slash) with AutoConnect off and
// OAuth2 settings derived from it ("/oauth2/auth", "/oauth2/token", the base
// URL as audience), and a present, empty session list.
model::UserConfig DefaultUserConfig(const std::string& baseUrl, const std::string& clientId);

}  // namespace ormelvik::service
