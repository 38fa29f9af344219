#pragma once
#include <string>
#include <tuple>

#include "core/json_mapping.hpp"
#include "model/organization.hpp"

namespace ormelvik::model {

// The signed-in user as the service reports it.
struct User {
  std::string Email;
  model::Organization Organization;

  static constexpr auto JsonFields() {
    return std::tuple{json::Key("email", &User::Email), json::Key("organization", &User::Organization)};
  }
};

}  // namespace ormelvik::model
