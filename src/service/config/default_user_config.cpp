#include "service/config/default_user_config.hpp"

#include <memory>

namespace ormelvik::service {

model::UserConfig DefaultUserConfig(const std::string& baseUrl, const std::string& clientId) {
  auto oauth = std::make_shared<model::Oauth2Config>();
  oauth->AuthURL = baseUrl + "/oauth2/auth";
  oauth->TokenURL = baseUrl + "/oauth2/token";
  oauth->ClientID = clientId;
  oauth->Audience = baseUrl;

  auto remote = std::make_shared<model::DefaultRemote>();
  remote->Oauth2Config = std::move(oauth);
  remote->BaseUrl = baseUrl;
  remote->AutoConnect = false;

  model::UserConfig config;
  config.DefaultRemote = std::move(remote);
  config.Sessions.emplace();
  return config;
}

}  // namespace ormelvik::service
