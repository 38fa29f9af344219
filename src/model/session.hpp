#pragma once
#include <memory>
#include <string>
#include <tuple>

#include "core/json_mapping.hpp"
#include "model/user.hpp"

namespace ormelvik::model {

// One known account. Sessions are shared by reference (SessionPtr): the
// registry, its current session and the stored configuration hold the same
// records, so a change through one holder shows through the others.
struct Session {
  // A random UUID, made at the account's first sign-in.
  std::string Id;
  // May be nothing for a session read from the configuration file.
  std::shared_ptr<model::User> User;
  std::string BaseUrl;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("id", &Session::Id), json::Key("user", &Session::User),
                      json::Key("baseUrl", &Session::BaseUrl)};
  }
};

using SessionPtr = std::shared_ptr<Session>;

}  // namespace ormelvik::model
