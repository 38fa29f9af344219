#include "model/default_remote.hpp"
#include "model/oauth2_config.hpp"
#include "model/user_config.hpp"

namespace ormelvik::model {

namespace {
void TakeNonEmpty(std::string& into, const std::string& from) {
  if (!from.empty()) into = from;
}
}  // namespace

Oauth2Config Oauth2Config::Merge(const Oauth2Config& other) {
  TakeNonEmpty(Audience, other.Audience);
  TakeNonEmpty(AuthURL, other.AuthURL);
  TakeNonEmpty(ClientID, other.ClientID);
  TakeNonEmpty(TokenURL, other.TokenURL);
  return *this;
}

DefaultRemote DefaultRemote::Merge(const DefaultRemote& other) {
  if (other.Oauth2Config) {
    // A receiver without settings of its own gets a copy of the other's,
    // never the other's record itself.
    if (!Oauth2Config) Oauth2Config = std::make_shared<model::Oauth2Config>();
    Oauth2Config->Merge(*other.Oauth2Config);
  }
  TakeNonEmpty(BaseUrl, other.BaseUrl);
  AutoConnect = other.AutoConnect;
  return *this;
}

UserConfig UserConfig::Merge(const UserConfig& other) {
  if (other.DefaultRemote) {
    if (!DefaultRemote) DefaultRemote = std::make_shared<model::DefaultRemote>();
    DefaultRemote->Merge(*other.DefaultRemote);
  }
  // Taken as a whole: the entries stay the same shared sessions.
  if (other.Sessions) Sessions = other.Sessions;
  return *this;
}

}  // namespace ormelvik::model
