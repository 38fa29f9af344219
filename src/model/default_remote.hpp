#pragma once
#include <memory>
#include <string>
#include <tuple>

#include "core/json_mapping.hpp"
#include "model/oauth2_config.hpp"

namespace ormelvik::model {

// The service a new sign-in uses when the page names none.
struct DefaultRemote {
  std::shared_ptr<model::Oauth2Config> Oauth2Config;
  // An origin without a trailing slash.
  std::string BaseUrl;
  // Sign in with this remote at once, without offering a choice.
  bool AutoConnect = false;

  // Merges `other`'s Oauth2Config into this one's when it has one, takes a
  // non-empty BaseUrl, and always takes AutoConnect. Changes this record and
  // returns a copy of it as changed.
  DefaultRemote Merge(const DefaultRemote& other);

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("oauth2Config", &DefaultRemote::Oauth2Config),
                      json::Key("baseUrl", &DefaultRemote::BaseUrl),
                      json::Key("autoConnect", &DefaultRemote::AutoConnect)};
  }
};

}  // namespace ormelvik::model
