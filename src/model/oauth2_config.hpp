#pragma once
#include <string>
#include <tuple>

#include "core/json_mapping.hpp"

namespace ormelvik::model {

// Authorization settings of one service. Its JSON keys are its field names.
struct Oauth2Config {
  std::string AuthURL;
  std::string TokenURL;
  std::string ClientID;
  // Value of the authorization request's audience parameter; empty sends none.
  std::string Audience;

  // Each non-empty text of `other` replaces this one's. Changes this record
  // and returns a copy of it as changed.
  Oauth2Config Merge(const Oauth2Config& other);

  static constexpr auto JsonFields() {
    return std::tuple{
        json::Key("AuthURL", &Oauth2Config::AuthURL), json::Key("TokenURL", &Oauth2Config::TokenURL),
        json::Key("ClientID", &Oauth2Config::ClientID), json::Key("Audience", &Oauth2Config::Audience)};
  }
};

}  // namespace ormelvik::model
